#pragma once

// The main window's page for suites that drive page commands: view/index.html of the
// suite's application directory, whose window.ask(text) sends one request and keeps every
// answer in order. answer() sends a request and returns how it was answered.

#include <QtTest>

#include "window/qcef.h"
#include "tst_webview_fixture.h"

namespace CommandPage {

inline bool writePage()
{
    const QString viewDir = QCoreApplication::applicationDirPath() + "/view";
    if (!QDir().mkpath(viewDir))
        return false;
    QFile page(viewDir + "/index.html");
    if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    page.write(
        "<html><body><script>\n"
        "window.answers = [];\n"
        "window.ask = function (text) {\n"
        "  window.cefQuery({request: text, persistent: false,\n"
        "    onSuccess: function (r) { window.answers.push('success:' + r); },\n"
        "    onFailure: function (c, m) { window.answers.push('failure:' + c + ':' + m); }});\n"
        "};\n"
        "window.loaded = true;\n"
        "</script></body></html>\n");
    return true;
}

// The main browser's page once it has loaded, or null.
inline CefRefPtr<CefFrame> mainPage()
{
    CefRefPtr<CefBrowser> browser;
    QElapsedTimer timer;
    timer.start();
    while (!(browser = g_clientHandler->mainBrowser()) && timer.elapsed() < 10000)
        QTest::qWait(10);
    if (!browser)
        return nullptr;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    while (!HostFixture::evaluate(frame, "window.loaded === true").toBool() &&
           timer.elapsed() < 10000)
        QTest::qWait(10);
    return frame;
}

// "success:<text>", "failure:<code>:<text>", or "none". Requests are served one at a time in
// order, so once a marker request sent after it is answered, an unanswered one stays so.
inline QString answer(CefRefPtr<CefFrame> frame, const QString &request,
                      const QString &marker = QStringLiteral(R"({"funcname":"setIME"})"),
                      const QString &markerAnswer = QStringLiteral("success:setIME success!"))
{
    const int before = HostFixture::answers(frame).size();
    auto quoted = [](const QString &text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    };
    HostFixture::evaluate(frame, "window.ask(" + quoted(request) + ")");
    HostFixture::evaluate(frame, "window.ask(" + quoted(marker) + ")");
    QStringList answers;
    QElapsedTimer timer;
    timer.start();
    do {
        QTest::qWait(5);
        answers = HostFixture::answers(frame).mid(before);
    } while ((answers.isEmpty() || answers.last() != markerAnswer) && timer.elapsed() < 20000);
    if (answers.isEmpty() || answers.last() != markerAnswer)
        return QStringLiteral("marker unanswered");
    answers.removeLast();
    return answers.isEmpty() ? QStringLiteral("none") : answers.join(QLatin1Char('|'));
}

// A request text from a map: JSON numbers stay numbers, texts stay texts.
inline QString request(const QString &name, const QVariantMap &args = {})
{
    QJsonObject object = QJsonObject::fromVariantMap(args);
    object.insert(QStringLiteral("funcname"), name);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace CommandPage
