// A page flooding the program with 10,000 requests at once: window moves answered on the
// browser side, device list requests through the dispatcher and names that are no command.
// Each answered request is answered exactly once, in order per kind, and the program still
// answers afterwards.

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "app/cefapplication.h"
#include "dcsimclient.h"
#include "window/qcef.h"
#include "hostfixture.h"

using namespace HostFixture;

class tst_faults_flood : public QObject
{
    Q_OBJECT

private:
    CefRefPtr<CefBrowser> page;
    qcef *window = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(startRuntime(new ClientApp));
        window = publishAndShowMainWindow();
        QVERIFY(window);
        page = createBrowser(pageUrl("page.js"));
        QVERIFY(page);
        CefTesting::waitForIdle();
    }

    void cleanupTestCase()
    {
        page = nullptr;
        unpublishApplication();
        closeAllBrowsers();
    }

    void floodOfTenThousandRequests()
    {
        const QRect before = window->geometry();
        evaluate(page, R"(
            window.flood = { answers: {}, twice: 0, order: true, last: {} };
            for (let i = 0; i < 10000; ++i) {
                const kind = i % 3;
                const request = kind === 0 ? 'moveWindow 0,0,900,700'
                              : kind === 1 ? '{"funcname":"getDevicesList"}'
                              : '{"funcname":"noSuchCommand","i":' + i + '}';
                const note = function () {
                    const f = window.flood;
                    if (f.answers[i]) f.twice++;
                    f.answers[i] = true;
                    if (f.last[kind] !== undefined && f.last[kind] > i) f.order = false;
                    f.last[kind] = i;
                };
                window.cefQuery({ request: request, persistent: false,
                                  onSuccess: note, onFailure: note });
            }
        )");
        const auto answered = [this](int kind) {
            return evaluate(page, QString("Object.keys(window.flood.answers).filter("
                                          "function (k) { return k %% 3 === %1; }).length")
                                      .arg(kind).replace("%%", "%"))
                .toInt();
        };
        // Every move is answered; the device list is answered by every request or none.
        QTRY_COMPARE_WITH_TIMEOUT(answered(0), 3334, 120000);
        const bool listAnswered = qcef::commandIndex("getDevicesList") >= 0 && answered(1) > 0;
        if (listAnswered)
            QTRY_COMPARE_WITH_TIMEOUT(answered(1), 3333, 120000);
        CefTesting::waitForIdle();
        QCOMPARE(answered(2), 0);
        QCOMPARE(evaluate(page, "window.flood.twice").toInt(), 0);
        QVERIFY(evaluate(page, "window.flood.order").toBool());
        // A window is held to the desktop, as on Windows.
        const QSize desktop = QGuiApplication::primaryScreen()->availableSize();
        QCOMPARE(window->size(), QSize(900, 700).boundedTo(desktop));
        QCOMPARE(window->pos(), before.topLeft());

        // Still answering afterwards.
        evaluate(page, "window.answers = []; window.ask('moveWindow 0,0,1000,750')");
        QTRY_COMPARE_WITH_TIMEOUT(answers(page->GetMainFrame()), QStringList{"success:"}, 20000);
        QTRY_COMPARE(window->size(), QSize(1000, 750).boundedTo(desktop));
    }
};

int main(int argc, char **argv)
{
    prepareEnvironment();
    cefApplication app(argc, argv);
    tst_faults_flood test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_flood.moc"
