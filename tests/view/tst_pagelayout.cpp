// The sample pages in the real browser engine, at the window sizes Varnok opens them with:
// every control can be brought into the window whole by turning the mouse wheel, and the macro
// window keeps its controls in view however many items arrive.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

constexpr int pageTimeoutMs = 30000;

// What the host's page glue provides, minus the native side: requests stay unanswered and
// the page's event functions are kept where the suite can call them.
const char glue[] = R"(
window.pageEvents = {};
window.setMessageCallback = function (name, fn) { window.pageEvents[name] = fn; };
window.cefQuery = function () { return 1; };
)";

// Each control (by id, else tag and index) and whether it is shown whole: its box inside the
// window and inside every box that clips it, and not covered at its centre.
const char controlsScript[] = R"((function () {
  function within(inner, left, top, right, bottom) {
    return inner.left >= left - 0.5 && inner.top >= top - 0.5 && inner.right <= right + 0.5 &&
           inner.bottom <= bottom + 0.5;
  }
  function unclipped(control, box) {
    for (var a = control.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      var style = getComputedStyle(a);
      if (style.overflowX === 'visible' && style.overflowY === 'visible')
        continue;
      var outer = a.getBoundingClientRect();
      var left = outer.left + a.clientLeft;
      var top = outer.top + a.clientTop;
      if (!within(box, left, top, left + a.clientWidth, top + a.clientHeight))
        return false;
    }
    return true;
  }
  var result = [];
  var controls = document.querySelectorAll('button, input, select, textarea, a[href]');
  for (var i = 0; i < controls.length; ++i) {
    var control = controls[i];
    var box = control.getBoundingClientRect();
    if (box.width === 0 && box.height === 0)
      continue;
    var at = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    var shown = within(box, 0, 0, window.innerWidth, window.innerHeight) &&
                unclipped(control, box) && at !== null && (at === control || control.contains(at));
    result.push({ name: control.id || control.tagName.toLowerCase() + i, shown: shown });
  }
  return JSON.stringify(result);
})())";

// Where everything that scrolls stands, as one text.
const char scrollScript[] = R"((function () {
  var all = document.querySelectorAll('*');
  var at = [window.scrollX, window.scrollY];
  for (var i = 0; i < all.length; ++i)
    at.push(all[i].scrollTop, all[i].scrollLeft);
  return at.join(',');
})())";

QString pagePath(const QString &name)
{
    return QStringLiteral(VIEW_PAGES_DIR "/") + name;
}

} // namespace

class tst_pagelayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void everyControlCanBeScrolledIntoTheWindow_data();
    void everyControlCanBeScrolledIntoTheWindow();
    void macroWindowKeepsItsControlsAfterManyReports();

private:
    // A frameless window of the size showing the page, once loaded.
    bool open(const QString &page, const QSize &size);
    QVariant run(const QString &script);
    // Control name to whether it is shown whole now.
    QMap<QString, bool> controls();
    // One notch of the mouse wheel over the point; false when nothing scrolled.
    bool wheel(const QPoint &at, int notches);

    std::unique_ptr<QWebEngineProfile> profile; // outlives every page
    std::unique_ptr<QWebEngineView> view;
};

void tst_pagelayout::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("the browser engine needs a display (run under xvfb-run)");
    QWebEngineScript script;
    script.setName(QStringLiteral("glue"));
    script.setSourceCode(QString::fromLatin1(glue));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    // Off the record: the suite leaves nothing on disk.
    profile = std::make_unique<QWebEngineProfile>();
    profile->scripts()->insert(script);
}

void tst_pagelayout::cleanup()
{
    view.reset();
}

void tst_pagelayout::cleanupTestCase()
{
    view.reset();
    profile.reset();
}

bool tst_pagelayout::open(const QString &page, const QSize &size)
{
    view = std::make_unique<QWebEngineView>();
    view->setPage(new QWebEnginePage(profile.get(), view.get()));
    view->setWindowFlags(Qt::FramelessWindowHint);
    view->resize(size);
    QSignalSpy loaded(view.get(), &QWebEngineView::loadFinished);
    view->load(QUrl::fromLocalFile(pagePath(page)));
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return false;
    if (loaded.isEmpty() && !loaded.wait(pageTimeoutMs))
        return false;
    if (!loaded.first().first().toBool())
        return false;
    // Laid out at the window's size.
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(pageTimeoutMs)) {
        const QVariant width = run(QStringLiteral("window.innerWidth + 'x' + window.innerHeight"));
        if (width.toString() == QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))
            return true;
        QTest::qWait(50);
    }
    return false;
}

QVariant tst_pagelayout::run(const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!done && !waited.hasExpired(pageTimeoutMs))
        QTest::qWait(10);
    return result;
}

QMap<QString, bool> tst_pagelayout::controls()
{
    QMap<QString, bool> shown;
    const QJsonArray list =
        QJsonDocument::fromJson(run(QString::fromLatin1(controlsScript)).toString().toUtf8())
            .array();
    for (const QJsonValue &entry : list)
        shown.insert(entry[QLatin1String("name")].toString(),
                     entry[QLatin1String("shown")].toBool());
    return shown;
}

bool tst_pagelayout::wheel(const QPoint &at, int notches)
{
    const QString before = run(QString::fromLatin1(scrollScript)).toString();
    QWidget *target = view->focusProxy() ? view->focusProxy() : view.get();
    const QPoint global = target->mapToGlobal(at);
    QWheelEvent event(QPointF(at), QPointF(global), QPoint(), QPoint(0, -120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
    // Nothing moves at the end of the page; a scroll shows within a few frames otherwise.
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(3000)) {
        if (run(QString::fromLatin1(scrollScript)).toString() != before)
            return true;
        QTest::qWait(50);
    }
    return false;
}

void tst_pagelayout::everyControlCanBeScrolledIntoTheWindow_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QSize>("size");
    // The main window's size from conf.xml and the sizes the page opens its windows with.
    QTest::newRow("main page") << "index.html" << QSize(1024, 768);
    QTest::newRow("page window") << "popup.html" << QSize(420, 260);
    QTest::newRow("macro window") << "macro.html" << QSize(520, 420);
}

void tst_pagelayout::everyControlCanBeScrolledIntoTheWindow()
{
    QFETCH(QString, page);
    QFETCH(QSize, size);
    QVERIFY(open(page, size));
    QMap<QString, bool> seen = controls();
    QVERIFY(!seen.isEmpty());
    // Down the page a notch at a time, over its middle, as far as it goes.
    const QPoint middle(size.width() / 2, size.height() / 2);
    for (int notch = 0; notch < 200 && wheel(middle, 1); ++notch) {
        const QMap<QString, bool> now = controls();
        for (auto it = now.constBegin(); it != now.constEnd(); ++it)
            seen[it.key()] = seen.value(it.key()) || it.value();
    }
    QStringList unreachable;
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
        if (!it.value())
            unreachable << it.key();
    }
    QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.join(QStringLiteral(", "))));
}

void tst_pagelayout::macroWindowKeepsItsControlsAfterManyReports()
{
    QVERIFY(open(QStringLiteral("macro.html"), QSize(520, 420)));
    QVERIFY(run(QStringLiteral("typeof window.pageEvents.macroItem")).toString() ==
            QLatin1String("function"));
    // A device report every two seconds for two minutes, recording or not.
    QVERIFY(run(QStringLiteral("for (var i = 0; i < 60; ++i)"
                               "  window.pageEvents.macroItem(['3', '0', '0', "
                               "    ('0000000000000000' + i.toString(16)).slice(-16)]);"
                               "document.getElementById('items').children.length"))
                .toInt() == 60);
    const auto controlsShown = [this] {
        const QMap<QString, bool> shown = controls();
        return shown.value(QStringLiteral("close")) && shown.value(QStringLiteral("start")) &&
               shown.value(QStringLiteral("stop")) && shown.value(QStringLiteral("clear"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(controlsShown(), pageTimeoutMs);
    // The newest item is in view in the list, the first one scrolled out of it.
    const QString itemShown =
        QStringLiteral("(function (item) { var box = item.getBoundingClientRect();"
                       "  var at = document.elementFromPoint((box.left + box.right) / 2,"
                       "                                     (box.top + box.bottom) / 2);"
                       "  return at === item; })(document.getElementById('items').%1)");
    QTRY_VERIFY_WITH_TIMEOUT(run(itemShown.arg(QStringLiteral("lastElementChild"))).toBool(),
                             pageTimeoutMs);
    QVERIFY(!run(itemShown.arg(QStringLiteral("firstElementChild"))).toBool());
}

int main(int argc, char *argv[])
{
    // As the browser layer starts the engine here.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    tst_pagelayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagelayout.moc"
