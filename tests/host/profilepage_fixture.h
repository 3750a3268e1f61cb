/*
 * Drives a real main window on the headless engine through a generated page whose cefQuery
 * callbacks store each answer under the request's number, so a test can tell which request an
 * answer belongs to. start() writes that page, starts the runtime, creates the window and waits
 * for the page to set window.loaded; stop() deletes the window before shutting the runtime down.
 * ask() sends a request, then a probe request, and reads the first request's answer only after the
 * probe is answered, relying on requests being served in order. File helpers work relative to the
 * application directory, and canonical() compares XML without its layout.
 */
#pragma once

// The profile command suites: one main window on a page (view/index.html of the suite's
// application directory) that sends each request as the real page does, through cefQuery on
// the headless engine, and keeps each answer under the request's number.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <pugixml.hpp>

#include "window/qcef.h"
#include "browser/qcefwebview.h"
#include "hostfixture.h"

class ProfilePage
{
public:
    static constexpr const char *unanswered = "<none>";

    // False if the directories or page cannot be made, the runtime does not start, or the page has
    // not set window.loaded within 10 seconds.
    bool start()
    {
        appDir = QCoreApplication::applicationDirPath();
        if (!QDir().mkpath(appDir + "/view/xml"))
            return false;
        QFile page(appDir + "/view/index.html");
        if (!page.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        page.write("<html><body><script>\n"
                   "window.answers = {};\n"
                   "window.ask = function (id, text) {\n"
                   "  window.cefQuery({request: text, persistent: false,\n"
                   "    onSuccess: function (r) { window.answers[id] = 'success:' + r; },\n"
                   "    onFailure: function (c, m) {\n"
                   "      window.answers[id] = 'failure:' + c + ':' + m; }});\n"
                   "};\n"
                   "window.answer = function (id) {\n"
                   "  return window.answers.hasOwnProperty(id) ? window.answers[id] : null;\n"
                   "};\n"
                   "window.loaded = true;\n"
                   "</script></body></html>\n");
        page.close();
        if (!HostFixture::startRuntime(new ClientApp))
            return false;
        window = new qcef(QMap<QString, QString>{});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            // currentBrowser() can still be null while the view is being created, so it is checked
            // on each round before the page is queried.
            CefRefPtr<CefBrowser> browser = window->mainView->currentBrowser();
            if (browser &&
                HostFixture::evaluate(browser->GetMainFrame(), "window.loaded === true").toBool())
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    void stop()
    {
        // The window goes first; stopRuntime() then closes any browsers still open and shuts the
        // engine down.
        delete window;
        window = nullptr;
        HostFixture::stopRuntime();
    }

    // A fresh cache, as a newly opened window has.
    void resetCache() { window->profileCache() = ProfileCache(); }
    ProfileCache &cache() { return window->profileCache(); }

    // Sends the request from the page and waits for its answer: "success:<text>",
    // "failure:<code>:<text>", or unanswered once a request sent after it was answered
    // (requests are served one at a time, in order).
    QString ask(const QString &request)
    {
        const int id = send(request);
        // The probe reads a file that does not exist, so it gets an answer either way. For
        // example, request 3 and probe 4: once 4 is answered, no answer under 3 means 3 stays
        // unanswered.
        const int probe = send(R"({"funcname":"ReadFileToStr","FilePath":"no such file"})");
        const QString probed = waitFor(probe);
        const QVariant value = evaluate(QString("window.answer(%1)").arg(id));
        // Every stored answer starts with "success:" or "failure:", so an empty string here only
        // means the probe went unanswered for 15 seconds.
        if (probed.isEmpty())
            return QStringLiteral("<timeout>");
        return value.isNull() ? QString(unanswered) : value.toString();
    }

    QString ask(const QVariantMap &request)
    {
        return ask(QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(request)).toJson(QJsonDocument::Compact)));
    }

    QString path(const QString &relative) const { return appDir + "/" + relative; }

    bool write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        // Owner read and write are granted before opening, so a file that a test made read-only
        // can still be overwritten.
        QFile::setPermissions(path(relative), QFile::ReadOwner | QFile::WriteOwner);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    }

    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // The XML without its layout, to compare documents rather than indentation.
    static QString canonical(const QString &text)
    {
        pugi::xml_document document;
        const QByteArray utf8 = text.toUtf8();
        // A document that fails to parse yields "<unparsable>", so comparing it against real XML
        // fails.
        if (document.load_string(utf8.constData()).status != pugi::status_ok)
            return QStringLiteral("<unparsable>");
        std::ostringstream out;
        document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        return QString::fromStdString(out.str());
    }

    qcef *window = nullptr;
    QString appDir;

private:
    QVariant evaluate(const QString &script)
    {
        return HostFixture::evaluate(window->mainView->currentBrowser()->GetMainFrame(), script);
    }

    int send(const QString &request)
    {
        // Ids start at 1 and only grow, so each answer stays under its own key in window.answers.
        const int id = ++lastId;
        const QByteArray literal =
            QJsonDocument(QJsonArray{request}).toJson(QJsonDocument::Compact);
        // The one-element JSON array with [0] turns any quotes or backslashes in the request into
        // a valid script literal.
        evaluate(QString("window.ask(%1, %2[0])").arg(id).arg(QString::fromUtf8(literal)));
        return id;
    }

    QString waitFor(int id)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000) {
            const QVariant value = evaluate(QString("window.answer(%1)").arg(id));
            if (!value.isNull())
                return value.toString();
            QTest::qWait(5);
        }
        return QString();
    }

    int lastId = 0;
};
