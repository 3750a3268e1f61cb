// Placeholder bodies until the runtime lands.
#include "cef.h"
#include "cef_engine.h"
#include "cef_testing.h"

// Sets only the parent, name and style fields and leaves every other member of the structure as it
// was.
void CefWindowInfo::SetAsPopup(CefWindowHandle parent, const CefString &windowName)
{
    parent_window = parent;
    // Writes the name into the window_name field itself, because the pointer constructor makes
    // this temporary CefString refer to that field rather than hold a copy.
    CefString(&this->window_name) = windowName;
    // Overwrites any earlier style with exactly these two bits ORed together; no previous style
    // bits are kept.
    style = 0x80000000u | 0x10000000u;
}

// Always returns -1 and ignores every argument.
int CefExecuteProcess(const CefMainArgs &, CefRefPtr<CefApp>, void *) { return -1; }
// Reports failure for every call; CefShutdown below does nothing, so no state is ever set up or
// torn down.
bool CefInitialize(const CefMainArgs &, const CefSettings &, CefRefPtr<CefApp>, void *) { return false; }
void CefShutdown() {}
// No thread counts as current, so code that checks before running inline always takes its posting
// path, and posting then fails too.
bool CefCurrentlyOn(CefThreadId) { return false; }
// Posting, delayed or not, returns false and never runs the task; the task reference is released
// when the argument goes out of scope.
bool CefPostTask(CefThreadId, CefRefPtr<CefTask>) { return false; }
bool CefPostDelayedTask(CefThreadId, CefRefPtr<CefTask>, int64) { return false; }
// Neither lookup yields a runner, so callers get null for the current thread and for any named
// thread.
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() { return nullptr; }
CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId) { return nullptr; }
// Each factory and global accessor from here on returns null, so a caller must test the result
// before calling through it.
CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager() { return nullptr; }
CefRefPtr<CefRequest> CefRequest::Create() { return nullptr; }
CefRefPtr<CefDragData> CefDragData::Create() { return nullptr; }
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() { return nullptr; }
// Asynchronous and synchronous creation both refuse, false here and null below, and no client
// callback is made.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo &, CefRefPtr<CefClient>, const CefString &,
                                   const CefBrowserSettings &, CefRefPtr<CefRequestContext>)
{
    return false;
}
CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo &, CefRefPtr<CefClient>,
                                                        const CefString &, const CefBrowserSettings &,
                                                        CefRefPtr<CefRequestContext>)
{
    return nullptr;
}
// There is never a current or entered context, and InContext agrees by returning false.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() { return nullptr; }
bool CefV8Context::InContext() { return false; }
// Every value constructor returns null whatever its argument, including CreateArray's length.
CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString &) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor>) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString &, CefRefPtr<CefV8Handler>) { return nullptr; }
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int) { return nullptr; }
CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig &) { return nullptr; }
CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig &) { return nullptr; }

namespace BrowserEngine {
// No engine is available, so every caller gets null here.
Engine *currentEngine() { return nullptr; }
}

namespace CefTesting {
// The testing helpers return empty or value-initialized results: empty strings and lists, false
// for waits and actions, null browsers and frames, and default result structures.
QString engineName() { return {}; }
QString logFilePath() { return {}; }
QStringList cookieSchemes() { return {}; }
QStringList customSchemes() { return {}; }
// Returns false at once without waiting for the given time.
bool waitForIdle(int) { return false; }
QList<CefRefPtr<CefBrowser>> browsers() { return {}; }
CefRefPtr<CefBrowser> browser(int) { return nullptr; }
CefRefPtr<CefBrowser> waitForBrowser(int, int) { return nullptr; }
bool navigate(CefRefPtr<CefFrame>, const QString &, int) { return false; }
bool reload(CefRefPtr<CefBrowser>, int) { return false; }
CefRefPtr<CefFrame> addSubFrame(CefRefPtr<CefFrame>, const QString &, const QString &, int) { return nullptr; }
bool removeSubFrame(CefRefPtr<CefFrame>, int) { return false; }
CefRefPtr<CefBrowser> openPopup(CefRefPtr<CefFrame>, const QString &, const QString &, int) { return nullptr; }
bool failLoad(CefRefPtr<CefFrame>, const QString &, int, const QString &, int) { return false; }
bool terminateRenderer(CefRefPtr<CefBrowser>, cef_termination_status_t, int) { return false; }
QVariant evaluate(CefRefPtr<CefFrame>, const QString &, QString *, int) { return {}; }
KeyResult sendKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent &, int) { return {}; }
Decision requestQuota(CefRefPtr<CefBrowser>, const QString &, int64, int) { return {}; }
Decision requestGeolocation(CefRefPtr<CefBrowser>, const QString &, int) { return {}; }
Decision dragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>, uint32, int) { return {}; }
Decision protocolExecution(CefRefPtr<CefBrowser>, const QString &, int) { return {}; }
DownloadResult beforeDownload(CefRefPtr<CefBrowser>, const QString &, const QString &, int) { return {}; }
ContextMenuResult contextMenu(CefRefPtr<CefFrame>, int, int, int) { return {}; }
DialogResult jsDialog(CefRefPtr<CefBrowser>, cef_jsdialog_type_t, const QString &, const QString &, int) { return {}; }
DialogResult beforeUnloadDialog(CefRefPtr<CefBrowser>, const QString &, bool, int) { return {}; }
DialogResult fileDialog(CefRefPtr<CefBrowser>, cef_file_dialog_mode_t, const QString &, const QString &, const QStringList &, int) { return {}; }
}
namespace BrowserEngine {
// The context calls keep no state, so pushes and pops need not be paired.
void pushCurrentContext(CefRefPtr<CefV8Context>) {}
void popCurrentContext() {}
}
