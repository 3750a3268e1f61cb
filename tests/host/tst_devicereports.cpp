// A gamepad's report reaches the pages as the simulated library delivers it: "onDeviceData"
// to the main page, and the kind-"3" macro item to the one page registered under the browser
// client's current view address.

#include "hostfixture.h"
#include "app/cefapplication.h"
#include "dcsimclient.h"
#include "window/qcef.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

const QString padId = QStringLiteral("HID\\Vid_258a&Pid_0035");
const QString padPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0035#1");
const QString firstView = QStringLiteral("/view/macro.html?first");
const QString secondView = QStringLiteral("/view/macro.html?second");

// The macro items a page received, each as its four strings with the delay as "*" once it
// proved to be a whole non-negative number.
QStringList macroItems(CefRefPtr<CefFrame> frame)
{
    QStringList items;
    const QString prefix = QStringLiteral("macroItem:");
    for (const QString &entry : HostFixture::received(frame)) {
        if (!entry.startsWith(prefix))
            continue;
        QStringList fields;
        const QJsonArray array = QJsonDocument::fromJson(entry.mid(prefix.size()).toUtf8()).array();
        for (const QJsonValue &value : array)
            fields << value.toString();
        bool isNumber = false;
        if (fields.size() == 4 && fields.at(1).toInt(&isNumber) >= 0 && isNumber)
            fields[1] = QStringLiteral("*");
        items << fields.join(QLatin1Char(','));
    }
    return items;
}

QStringList deviceData(CefRefPtr<CefFrame> frame)
{
    return HostFixture::received(frame).filter(QRegularExpression("^onDeviceData:"));
}

} // namespace

class tst_devicereports : public QObject
{
    Q_OBJECT
public:
    explicit tst_devicereports(cefApplication *app) : app(app) {}

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void macroItemGoesToThePageUnderTheCurrentAddress_data();
    void macroItemGoesToThePageUnderTheCurrentAddress();

private:
    cefApplication *app;
    qcef *window = nullptr;
    CefRefPtr<CefFrame> page;
    QMap<QString, CefRefPtr<CefFrame>> views;
};

void tst_devicereports::initTestCase()
{
    QVERIFY(DcSim::available());
    QVERIFY(HostFixture::writePages());
    QVERIFY(HostFixture::startRuntime(new ClientApp));
    window = new qcef(QMap<QString, QString>{});
    page = HostFixture::mainPage();
    QVERIFY(page);
    // The main page listens for macro items too.
    HostFixture::evaluate(page, "window.listen('macroItem'); window.listen('onDeviceData')");
    for (const QString &address : {firstView, secondView}) {
        QVERIFY(HostFixture::askUnanswered(
            page, QString(R"({"funcname":"openView","relativeUrl":"%1","size":"300,200"})")
                      .arg(address)));
        views.insert(address, HostFixture::viewPage(address));
        QVERIFY(views.value(address));
    }
    QVERIFY(DcSim::attach("pad", "1.0", "sn", "01", padPath, padId, false) >= 0);
    // The listing registers the report callback for the first device.
    app->refreshDevices();
    QCOMPARE(DcSim::dataCallbackRegistrations(), 1);
}

void tst_devicereports::init()
{
    HostFixture::evaluate(page, "window.received = []");
    for (const CefRefPtr<CefFrame> &frame : qAsConst(views))
        HostFixture::evaluate(frame, "window.received = []");
}

void tst_devicereports::cleanupTestCase()
{
    delete window;
    HostFixture::stopRuntime();
}

void tst_devicereports::macroItemGoesToThePageUnderTheCurrentAddress_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("receiver"); // "main", a page window's address, or none

    QTest::newRow("first window") << firstView << firstView;
    QTest::newRow("second window") << secondView << secondView;
    QTest::newRow("address without a window") << QStringLiteral("/view/record.html")
                                              << QString();
    QTest::newRow("address in other case") << QStringLiteral("/VIEW/macro.html?first")
                                           << QString();
    // The main page's first load registered it under the empty address.
    QTest::newRow("empty address is the main page's") << QString() << "main";
}

void tst_devicereports::macroItemGoesToThePageUnderTheCurrentAddress()
{
    QFETCH(QString, current);
    QFETCH(QString, receiver);
    g_clientHandler->setCurrentViewUrl(current);

    DcSim::injectReport(QByteArray::fromHex("ab0102030405f0ff"));
    DcSim::waitIdle();
    // The main page's event comes with the same report: once it is there, so is the item.
    QTRY_COMPARE(deviceData(page), QStringList{"onDeviceData:[\"ab0102030405f0ff\"]"});
    CefTesting::waitForIdle();

    QMap<QString, CefRefPtr<CefFrame>> pages = views;
    pages.insert(QStringLiteral("main"), page);
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        const QStringList expected =
            it.key() == receiver ? QStringList{"3,*,0,ab0102030405f0ff"} : QStringList();
        QCOMPARE(macroItems(it.value()), expected);
    }
}

int main(int argc, char **argv)
{
    HostFixture::prepareEnvironment();
    cefApplication app(argc, argv);
    return HostFixture::execPublished<tst_devicereports>(app, argc, argv, &app);
}

#include "tst_devicereports.moc"
