#pragma once

// Tasks on the browser layer's threads: TID_UI (the browser UI thread, never the Qt main
// thread), TID_IO and TID_RENDERER (the renderer's main thread). The other thread ids name
// no running thread here: posting to them fails.

#include "cef_types.h"

#include <functional>

class CefTask : public virtual CefBaseRefCounted
{
public:
    virtual void Execute() = 0;
};

class CefTaskRunner : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefTaskRunner> GetForCurrentThread();
    static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId threadId);

    virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
    virtual bool BelongsToCurrentThread() = 0;
    virtual bool BelongsToThread(CefThreadId threadId) = 0;
    virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
    virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) = 0;
};

bool CefCurrentlyOn(CefThreadId threadId);
// False when the thread is not running (before CefInitialize, after CefShutdown).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);

// A task that runs a function.
class CefFunctionTask : public CefTask
{
public:
    explicit CefFunctionTask(std::function<void()> function) : function(std::move(function)) {}
    void Execute() override
    {
        if (function)
            function();
    }

private:
    std::function<void()> function;
    IMPLEMENT_REFCOUNTING(CefFunctionTask);
};

inline CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> function)
{
    return new CefFunctionTask(std::move(function));
}
inline bool CefPostTask(CefThreadId threadId, std::function<void()> function)
{
    return CefPostTask(threadId, CefCreateClosureTask(std::move(function)));
}
inline bool CefPostDelayedTask(CefThreadId threadId, std::function<void()> function, int64 delay_ms)
{
    return CefPostDelayedTask(threadId, CefCreateClosureTask(std::move(function)), delay_ms);
}

#define CEF_REQUIRE_UI_THREAD() ((void)0)
#define CEF_REQUIRE_IO_THREAD() ((void)0)
#define CEF_REQUIRE_RENDERER_THREAD() ((void)0)
