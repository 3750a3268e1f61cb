/*
 * Runs pages without a display. Each page keeps a tree of frames keyed by id, and loading a frame
 * first drops its subtree and script context. It then reads the document from a string, a local
 * file or about:blank, runs its scripts in order in a fresh HeadlessContext, and loads its iframes
 * depth-first. Page operations are posted to the renderer thread, where all frame and history
 * state lives, and most posted work is skipped once the page is closed. Each step is reported to
 * the PageHost, which also assigns sub-frame ids; the engine owns the pages it creates.
 */
#include "headless_engine.h"

#include "headless_v8.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace Headless {

namespace {

// One <script> or <iframe> of a document, in document order.
struct Element
{
    // True for <script>, false for <iframe>.
    bool isScript = true;
    QString src;
    // Iframe only: its name attribute, or its id when name is absent or empty.
    QString name;
    // Inline script body between the opening tag and </script>; empty for iframes.
    QString code;
    // One-based line on which the script body starts, counted in the comment-stripped text, which
    // keeps the original line breaks.
    int line = 1;
};

// Returns one attribute's value, whether double-quoted, single-quoted or bare. The name must start
// the text or follow whitespace, so looking up src in data-src="x" finds nothing. Example: for `
// type='text/javascript' src=a.js`, src matches the third, unquoted group and yields "a.js".
QString attribute(const QString &attributes, const QString &name)
{
    const QRegularExpression re(
        QStringLiteral("(?:^|\\s)%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))").arg(name),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(attributes);
    if (!m.hasMatch())
        return QString();
    // Only the alternative that matched has capturedStart at 0 or more, which also lets an empty
    // quoted value such as src="" come back as an empty string.
    for (int i = 1; i <= 3; ++i) {
        if (m.capturedStart(i) >= 0)
            return m.captured(i);
    }
    return QString();
}

bool hasAttribute(const QString &attributes, const QString &name)
{
    const QRegularExpression re(QStringLiteral("(?:^|\\s)%1(?:\\s*=|\\s|$)").arg(name),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(attributes).hasMatch();
}

// Scans HTML with regular expressions rather than a parser. It lists scripts and iframes in
// document order and ignores anything inside comments or inside script bodies.
QList<Element> parseDocument(const QString &html)
{
    QList<Element> out;
    static const QRegularExpression tag(QStringLiteral("<(script|iframe)\\b([^>]*)>"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scriptEnd(QStringLiteral("</script\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // Comments hide what they contain; keep line numbers by keeping their line breaks.
    QString text = html;
    QRegularExpressionMatchIterator comments = comment.globalMatch(html);
    QList<QRegularExpressionMatch> found;
    while (comments.hasNext())
        found << comments.next();
    // Replacing from the last comment backwards keeps each earlier match's offset valid. Example:
    // "a<!--x\ny-->b" becomes "a\nb", so a later script still counts the right line.
    for (int i = found.size() - 1; i >= 0; --i) {
        const QString inner = found.at(i).captured(0);
        text.replace(found.at(i).capturedStart(0), inner.size(),
                     QString(inner.count(QLatin1Char('\n')), QLatin1Char('\n')));
    }

    int pos = 0;
    for (;;) {
        const QRegularExpressionMatch m = tag.match(text, pos);
        if (!m.hasMatch())
            break;
        const QString kind = m.captured(1).toLower();
        const QString attributes = m.captured(2);
        // The search resumes after the tag. For scripts it moves again past </script>, so markup
        // inside a script body is never taken for tags.
        pos = m.capturedEnd(0);
        Element element;
        element.isScript = kind == QLatin1String("script");
        element.src = attribute(attributes, QStringLiteral("src"));
        if (element.isScript) {
            const QString type = attribute(attributes, QStringLiteral("type")).toLower();
            const QRegularExpressionMatch end = scriptEnd.match(text, pos);
            // An unclosed script runs to the end of the text.
            const int codeEnd = end.hasMatch() ? end.capturedStart(0) : text.size();
            element.code = text.mid(pos, codeEnd - pos);
            element.line = text.left(pos).count(QLatin1Char('\n')) + 1;
            pos = end.hasMatch() ? end.capturedEnd(0) : text.size();
            // A type without "javascript", such as text/template, is dropped after its body was
            // consumed. A script with no type, or with text/javascript, is kept.
            if (!type.isEmpty() && !type.contains(QLatin1String("javascript")))
                continue;
        } else {
            element.name = attribute(attributes, QStringLiteral("name"));
            if (element.name.isEmpty())
                element.name = attribute(attributes, QStringLiteral("id"));
        }
        out << element;
    }
    Q_UNUSED(hasAttribute);
    return out;
}

// Result of fetching a document or a script: the text when ok, otherwise a net error code and its
// name.
struct Content
{
    bool ok = false;
    int errorCode = 0;
    QString errorText;
    QString text;
    // Set for local files with a .js suffix, which load as one whole script instead of being
    // parsed as HTML.
    bool isScript = false;
};

// Unlisted codes fall back to net::ERR_FAILED.
QString errorName(int code)
{
    switch (code) {
    case ERR_FILE_NOT_FOUND:
        return QStringLiteral("net::ERR_FILE_NOT_FOUND");
    case ERR_NAME_NOT_RESOLVED:
        return QStringLiteral("net::ERR_NAME_NOT_RESOLVED");
    case ERR_UNKNOWN_URL_SCHEME:
        return QStringLiteral("net::ERR_UNKNOWN_URL_SCHEME");
    case ERR_ACCESS_DENIED:
        return QStringLiteral("net::ERR_ACCESS_DENIED");
    case ERR_ABORTED:
        return QStringLiteral("net::ERR_ABORTED");
    default:
        return QStringLiteral("net::ERR_FAILED");
    }
}

// Missing paths and non-regular files such as directories give ERR_FILE_NOT_FOUND. A file that
// exists but cannot be opened gives ERR_ACCESS_DENIED. Contents are decoded as UTF-8, and
// errorText is left for the caller to fill.
Content readLocal(const QString &path)
{
    Content content;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        content.errorCode = ERR_FILE_NOT_FOUND;
        return content;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        content.errorCode = ERR_ACCESS_DENIED;
        return content;
    }
    content.ok = true;
    content.text = QString::fromUtf8(file.readAll());
    content.isScript = info.suffix().compare(QLatin1String("js"), Qt::CaseInsensitive) == 0;
    return content;
}

// The main frame is depth 0. Iframes of a frame at depth 7 still load at depth 8, but a frame at
// depth 8 gets no children.
constexpr int maxFrameDepth = 8;

class HeadlessPage : public BrowserEngine::Page
{
public:
    HeadlessPage(const BrowserEngine::PageParams &params, BrowserEngine::PageHost *host)
        : browserId(params.browserId), mainFrameId(params.mainFrameId), host(host)
    {
        // Parent 0 marks the root. depthOf and removeChildren rely on no real frame having id 0,
        // which is why a zero id from the host means refusal.
        frames[mainFrameId] = Frame{0, QString(), QString(), std::nullopt, nullptr};
    }

    // Called by the engine right after it stores the page.
    void announce()
    {
        onRenderer([this] { host->pageCreated(nullptr); });
    }

    void load(int64 frameId, const QString &url) override
    {
        onRenderer(
            [this, frameId, url] { loadFrame(frameId, url, std::nullopt, History::Push, 0); });
    }
    // The html is stored with the frame and with the history entry, so reload and back/forward
    // reuse it instead of resolving url.
    void loadString(int64 frameId, const QString &html, const QString &url) override
    {
        onRenderer([this, frameId, html, url] { loadFrame(frameId, url, html, History::Push, 0); });
    }
    // Dropped when the frame is unknown or has no context, as after a failed load.
    void executeJavaScript(int64 frameId, const QString &code, const QString &scriptUrl,
                           int startLine) override
    {
        onRenderer([this, frameId, code, scriptUrl, startLine] {
            auto it = frames.find(frameId);
            if (it != frames.end() && it->second.context)
                it->second.context->runScript(code, scriptUrl, startLine);
        });
    }
    // Posted without onRenderer so that done still runs after close, with an error. done runs on
    // the renderer thread, or at once on the calling thread when posting fails.
    void evaluate(int64 frameId, const QString &code,
                  std::function<void(const QVariant &, const QString &)> done) override
    {
        const bool posted = CefPostTask(TID_RENDERER, [this, frameId, code, done] {
            auto it = frames.find(frameId);
            if (closed || it == frames.end() || !it->second.context) {
                done(QVariant(), QStringLiteral("no script context"));
                return;
            }
            QString exception;
            // The local reference keeps the context alive for the whole call even if the frame
            // lets go of it meanwhile.
            CefRefPtr<HeadlessContext> context = it->second.context;
            const QVariant result = context->evaluate(code, &exception);
            done(result, exception);
        });
        if (!posted)
            done(QVariant(), QStringLiteral("page closed"));
    }
    // Replays the current history entry in Keep mode, so no entry is added. With no entry (nothing
    // has loaded successfully), it repeats the main frame's last url and html. The flag is
    // ignored.
    void reload(bool) override
    {
        onRenderer([this] {
            if (historyIndex >= 0 && historyIndex < int(history.size())) {
                const Entry entry = history[size_t(historyIndex)];
                loadFrame(mainFrameId, entry.url, entry.html, History::Keep, 0);
            } else {
                const Frame &main = frames[mainFrameId];
                loadFrame(mainFrameId, main.url, main.html, History::Keep, 0);
            }
        });
    }
    void stopLoad() override {}
    void stopFrame(int64) override {}
    // Out-of-range steps are ignored by goTo.
    void goBack() override
    {
        onRenderer([this] { goTo(historyIndex - 1); });
    }
    void goForward() override
    {
        onRenderer([this] { goTo(historyIndex + 1); });
    }
    void setFocus(bool) override {}
    // Sub-frames go first, then the main context, and only then is closed set, so the teardown
    // itself still runs. Later tasks queued through onRenderer are skipped. When posting fails,
    // done runs at once on the calling thread.
    void close(std::function<void()> done) override
    {
        const bool posted = onRenderer([this, done] {
            removeChildren(mainFrameId);
            releaseContext(mainFrameId);
            closed = true;
            done();
        });
        if (!posted)
            done();
    }

    // The result only says whether the task was posted. The frame is created later, or not at all
    // when the parent is gone or the host returns id 0.
    bool addSubFrame(int64 parentFrameId, const QString &name, const QString &url) override
    {
        return onRenderer([this, parentFrameId, name, url] {
            auto it = frames.find(parentFrameId);
            if (it == frames.end())
                return;
            const int64 child = host->frameCreated(parentFrameId, name);
            if (!child)
                return;
            frames[child] = Frame{parentFrameId, name, QString(), std::nullopt, nullptr};
            host->navigationRequested(child, url, false);
            // depthOf gives the new frame's real depth, so maxFrameDepth also limits the iframes
            // nested under it.
            loadFrame(child, url, std::nullopt, History::Keep, depthOf(child));
        });
    }
    // The main frame cannot be removed; this is refused before anything is posted.
    bool removeSubFrame(int64 frameId) override
    {
        if (frameId == mainFrameId)
            return false;
        return onRenderer([this, frameId] {
            if (frames.count(frameId))
                removeFrame(frameId);
        });
    }
    // Leaves the frame with no children or context and with url recorded, then reports a failed
    // navigation. An empty errorText is replaced by the code's net:: name.
    bool failLoad(int64 frameId, const QString &url, int errorCode,
                  const QString &errorText) override
    {
        return onRenderer([this, frameId, url, errorCode, errorText] {
            if (!frames.count(frameId))
                return;
            removeChildren(frameId);
            releaseContext(frameId);
            frames[frameId].url = url;
            host->navigationRequested(frameId, url, false);
            host->loadFailed(frameId, errorCode,
                             errorText.isEmpty() ? errorName(errorCode) : errorText, url);
        });
    }
    // Unlike releaseContext and removeFrame, this path sends no contextReleased or frameRemoved
    // per frame; only rendererTerminated is reported. The main frame stays registered and empty,
    // ready for a new load.
    bool terminateRenderer(cef_termination_status_t status) override
    {
        return onRenderer([this, status] {
            // The runtime releases every context and drops the sub-frames first.
            host->rendererTerminated(status);
            for (auto &entry : frames) {
                if (entry.second.context) {
                    entry.second.context->release();
                    entry.second.context = nullptr;
                }
            }
            for (auto it = frames.begin(); it != frames.end();)
                it = it->first == mainFrameId ? std::next(it) : frames.erase(it);
        });
    }

private:
    // Push records a main-frame load as a new history entry. Keep leaves history alone and is used
    // for reloads, history steps and sub-frames.
    enum class History { Push, Keep };

    // parent is 0 for the main frame. html is set for frames loaded from a string and kept for
    // reloads.
    struct Frame
    {
        int64 parent;
        QString name;
        QString url;
        std::optional<QString> html;
        CefRefPtr<HeadlessContext> context;
    };
    struct Entry
    {
        QString url;
        std::optional<QString> html;
    };

    // Returns false when the renderer thread takes no tasks. The wrapper drops the work if the
    // page has closed by the time it runs.
    bool onRenderer(std::function<void()> fn)
    {
        return CefPostTask(TID_RENDERER, [this, fn] {
            if (!closed)
                fn();
        });
    }

    // Counts parent links up to the root: main frame 0, its iframe 1, that iframe's child 2.
    int depthOf(int64 frameId)
    {
        int depth = 0;
        for (auto it = frames.find(frameId); it != frames.end() && it->second.parent;
             it = frames.find(it->second.parent))
            ++depth;
        return depth;
    }

    // The host hears contextReleased while the context is still usable. The local reference keeps
    // the context alive until release finishes.
    void releaseContext(int64 frameId)
    {
        auto it = frames.find(frameId);
        if (it == frames.end() || !it->second.context)
            return;
        CefRefPtr<HeadlessContext> context = it->second.context;
        host->contextReleased(frameId);
        context->release();
        it->second.context = nullptr;
    }

    // Ids are collected first because removeFrame erases map entries, which would break this
    // iteration.
    void removeChildren(int64 frameId)
    {
        std::vector<int64> children;
        for (const auto &entry : frames) {
            if (entry.second.parent == frameId)
                children.push_back(entry.first);
        }
        for (int64 child : children)
            removeFrame(child);
    }

    // Removes depth-first, descendants before the frame itself. After the host call it does
    // nothing more if the frame is already gone.
    void removeFrame(int64 frameId)
    {
        removeChildren(frameId);
        // The runtime releases the frame's context (OnContextReleased) before it goes.
        host->frameRemoved(frameId);
        auto it = frames.find(frameId);
        if (it == frames.end())
            return;
        if (it->second.context)
            it->second.context->release();
        frames.erase(it);
    }

    // historyIndex moves before the load, so the reported back/forward state matches the chosen
    // entry even if that load fails.
    void goTo(int index)
    {
        if (index < 0 || index >= int(history.size()))
            return;
        historyIndex = index;
        const Entry entry = history[size_t(index)];
        host->navigationRequested(mainFrameId, entry.url, false);
        reportHistory();
        loadFrame(mainFrameId, entry.url, entry.html, History::Keep, 0);
    }

    // Example: with three entries at index 1, both back and forward are possible; at index 2, only
    // back.
    void reportHistory()
    {
        host->historyChanged(historyIndex > 0, historyIndex + 1 < int(history.size()));
    }

    // Given html wins and is never treated as a script file, whatever the url. about:blank loads
    // as an empty document and file URLs are read from disk. http and https always fail as
    // unresolved. Other schemes are first offered to the host as external protocols, whose answer
    // is ignored.
    Content resolve(const QString &url, const std::optional<QString> &html)
    {
        Content content;
        if (html) {
            content.ok = true;
            content.text = *html;
            return content;
        }
        const QUrl address(url);
        const QString scheme = address.scheme().toLower();
        if (url == QLatin1String("about:blank")) {
            content.ok = true;
        } else if (scheme == QLatin1String("file")) {
            content = readLocal(address.toLocalFile());
        } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            content.errorCode = ERR_NAME_NOT_RESOLVED;
        } else {
            host->protocolExecution(url, [](bool) {});
            content.errorCode = ERR_UNKNOWN_URL_SCHEME;
        }
        if (!content.ok)
            content.errorText = errorName(content.errorCode);
        return content;
    }

    // Old children and the old context are dropped before the new document is fetched, so a failed
    // load leaves the frame empty with its new url. On success the order is: loadStarted, history
    // update for main-frame Push loads, a fresh context, scripts in document order, then iframes,
    // then loadFinished.
    void loadFrame(int64 frameId, const QString &url, const std::optional<QString> &html,
                   History mode, int depth)
    {
        if (!frames.count(frameId))
            return;
        removeChildren(frameId);
        releaseContext(frameId);
        frames[frameId].url = url;
        frames[frameId].html = html;

        const Content content = resolve(url, html);
        if (!content.ok) {
            host->loadFailed(frameId, content.errorCode, content.errorText, url);
            return;
        }
        host->loadStarted(frameId, url);
        if (frameId == mainFrameId && mode == History::Push) {
            // Entries ahead of the current one are cut off. Example: history [A, B, C] at index 0,
            // loading D gives [A, D] at index 1.
            history.resize(size_t(historyIndex + 1));
            history.push_back(Entry{url, html});
            historyIndex = int(history.size()) - 1;
            reportHistory();
        }

        CefRefPtr<HeadlessContext> context = HeadlessContext::create(browserId, frameId, host);
        // Creation fails once the application is ending; the load then stops without loadFinished.
        if (!context)
            return;
        frames[frameId].context = context;
        host->contextCreated(frameId, context.get());

        QList<Element> elements;
        if (content.isScript) {
            Element whole;
            whole.code = content.text;
            elements << whole;
        } else {
            elements = parseDocument(content.text);
        }
        const QUrl base(url);
        QList<Element> iframes;
        for (const Element &element : elements) {
            if (!element.isScript) {
                iframes << element;
                continue;
            }
            // A script can end its own context, for example through a host callback, so later
            // scripts are not run into a dead context.
            if (!context->alive())
                break;
            if (element.src.isEmpty()) {
                context->runScript(element.code, url, element.line);
                continue;
            }
            // External scripts resolve against the page url, and only local files are read.
            // Anything else is reported as a console message at the tag's line.
            const QUrl scriptUrl = base.resolved(QUrl(element.src));
            const Content script =
                scriptUrl.isLocalFile() ? readLocal(scriptUrl.toLocalFile()) : Content();
            if (script.ok)
                context->runScript(script.text, scriptUrl.toString(), 1);
            else
                host->consoleMessage(QStringLiteral("Failed to load resource: ") +
                                         scriptUrl.toString(),
                                     url, element.line);
        }
        // Iframes load after all scripts, each one synchronously and fully before the next.
        if (depth < maxFrameDepth) {
            for (const Element &iframe : iframes) {
                // Earlier child loads run host callbacks and scripts that may remove this frame;
                // its remaining iframes are then skipped.
                if (!frames.count(frameId) || iframe.src.isEmpty())
                    continue;
                const int64 child = host->frameCreated(frameId, iframe.name);
                if (!child)
                    continue;
                frames[child] = Frame{frameId, iframe.name, QString(), std::nullopt, nullptr};
                const QString childUrl = base.resolved(QUrl(iframe.src)).toString();
                host->navigationRequested(child, childUrl, false);
                loadFrame(child, childUrl, std::nullopt, History::Keep, depth + 1);
            }
        }
        // Reported only if the frame survived its own load.
        if (frames.count(frameId))
            host->loadFinished(frameId, 200);
    }

    const int browserId;
    const int64 mainFrameId;
    // Not owned; receives every notification.
    BrowserEngine::PageHost *host;
    // All below: renderer thread only.
    std::map<int64, Frame> frames;
    std::vector<Entry> history;
    // -1 while history is empty.
    int historyIndex = -1;
    // Set by close. It makes onRenderer drop later work and makes evaluate answer with an error.
    bool closed = false;
};

// Owns its pages until stop; start has nothing to prepare.
class HeadlessEngine : public BrowserEngine::Engine
{
public:
    QString name() const override { return QStringLiteral("headless"); }
    bool start() override { return true; }
    // Reaches every live script engine of every page.
    void interruptScripts() override { Headless::interruptScripts(); }
    void stop() override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Deletes every page it created; pointers returned by createPage are no longer valid after
        // this.
        pages.clear();
    }
    BrowserEngine::Page *createPage(const BrowserEngine::PageParams &params,
                                    BrowserEngine::PageHost *host) override
    {
        // The engine keeps ownership; the caller gets a non-owning pointer.
        auto *page = new HeadlessPage(params, host);
        {
            std::lock_guard<std::mutex> guard(lock);
            pages.emplace_back(page);
        }
        // Called outside the lock; it only posts a task.
        page->announce();
        return page;
    }

private:
    struct PageDeleter
    {
        void operator()(HeadlessPage *page) const;
    };

    std::mutex lock;
    std::vector<std::unique_ptr<HeadlessPage, PageDeleter>> pages; // guarded by lock
};

void HeadlessEngine::PageDeleter::operator()(HeadlessPage *page) const
{
    delete page;
}

} // namespace

// Returns a new engine that the caller owns.
BrowserEngine::Engine *createHeadlessEngine()
{
    return new HeadlessEngine;
}

namespace {
// Runs without a display; taken when no engine of a higher preference fits.
const BrowserEngine::EngineRegistration registration("headless", createHeadlessEngine, 0, false);
} // namespace

} // namespace Headless
