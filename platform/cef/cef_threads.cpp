#include "cef_runtime.h"

#include <QDateTime>

#include <atomic>
#include <chrono>

namespace CefRuntime {

namespace {

thread_local TaskThread *currentTaskThread = nullptr;

std::mutex threadsLock;
TaskThread *threads[TID_RENDERER + 1] = {}; // guarded by threadsLock

} // namespace

void setThread(CefThreadId id, TaskThread *thread)
{
    std::lock_guard<std::mutex> guard(threadsLock);
    threads[id] = thread;
}

TaskThread::TaskThread(CefThreadId id, const char *name) : id(id)
{
    setObjectName(QString::fromLatin1(name));
}

TaskThread::~TaskThread()
{
    requestStop();
    wait();
}

bool TaskThread::post(CefRefPtr<CefTask> task, int64 delayMs)
{
    if (!task)
        return false;
    bool asleep = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return false;
        const qint64 due = QDateTime::currentMSecsSinceEpoch() + (delayMs > 0 ? delayMs : 0);
        Entry entry{due, nextOrder++, task};
        auto it = queue.end();
        while (it != queue.begin() && std::prev(it)->due > due)
            --it;
        queue.insert(it, std::move(entry));
        queued.store(int(queue.size()), std::memory_order_release);
        asleep = sleeping;
    }
    // A thread that is still waiting for work awake sees the task without a wake-up.
    if (asleep)
        wake.notify_one();
    return true;
}

bool TaskThread::isIdle()
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.empty() && !running;
}

void TaskThread::requestStop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    wake.notify_one();
}

namespace {

// How long a thread whose tasks come in quick succession (a page's request and its answer
// going to and fro) waits awake for the next one: a sleeping thread's wake-up costs the poster
// a system call and the thread a scheduler round, more than the gap between such tasks.
constexpr auto spinWindow = std::chrono::microseconds(200);
// Gaps in a row shorter than the window before the thread waits awake: a single short gap
// (two tasks posted together) says nothing about the next one.
constexpr int shortGapsToSpin = 2;

// Waiting awake only pays where the threads of a round trip each have a core.
bool spinningPays()
{
    static const bool pays = QThread::idealThreadCount() >= 3;
    return pays;
}

} // namespace

bool TaskThread::awaitTask()
{
    const auto end = std::chrono::steady_clock::now() + spinWindow;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (queued.load(std::memory_order_acquire) > 0)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

void TaskThread::run()
{
    currentTaskThread = this;
    int shortGaps = 0; // idle gaps in a row that ended within the spin window
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        if (stopping)
            break;
        if (queue.empty()) {
            // Awake only while tasks keep coming quickly: after a long gap the next one is
            // awaited asleep, so a thread with rare tasks costs no processor time.
            const auto idleSince = std::chrono::steady_clock::now();
            if (shortGaps >= shortGapsToSpin) {
                guard.unlock();
                const bool came = awaitTask();
                guard.lock();
                if (came || !queue.empty() || stopping)
                    continue;
            }
            sleeping = true;
            wake.wait(guard);
            sleeping = false;
            if (!spinningPays() || std::chrono::steady_clock::now() - idleSince >= spinWindow)
                shortGaps = 0;
            else if (shortGaps < shortGapsToSpin)
                ++shortGaps;
            continue;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (queue.front().due > now) {
            sleeping = true;
            wake.wait_for(guard, std::chrono::milliseconds(queue.front().due - now));
            sleeping = false;
            continue;
        }
        CefRefPtr<CefTask> task = std::move(queue.front().task);
        queue.pop_front();
        queued.store(int(queue.size()), std::memory_order_release);
        running = true;
        guard.unlock();
        task->Execute();
        task = nullptr;
        guard.lock();
        running = false;
    }
    // Tasks left behind are released here, on their thread.
    std::deque<Entry> left;
    left.swap(queue);
    queued.store(0, std::memory_order_release);
    guard.unlock();
    left.clear();
    currentTaskThread = nullptr;
}

bool threadsIdle()
{
    std::lock_guard<std::mutex> guard(threadsLock);
    for (TaskThread *thread : threads) {
        if (thread && !thread->isIdle())
            return false;
    }
    return true;
}

bool runOn(CefThreadId id, std::function<void()> fn)
{
    if (CefCurrentlyOn(id)) {
        fn();
        return true;
    }
    return CefPostTask(id, CefCreateClosureTask(std::move(fn)));
}

namespace {

class TaskRunner : public CefTaskRunner
{
public:
    explicit TaskRunner(CefThreadId id) : id(id) {}
    bool IsSame(CefRefPtr<CefTaskRunner> that) override
    {
        auto *other = dynamic_cast<TaskRunner *>(that.get());
        return other && other->id == id;
    }
    bool BelongsToCurrentThread() override { return CefCurrentlyOn(id); }
    bool BelongsToThread(CefThreadId threadId) override { return threadId == id; }
    bool PostTask(CefRefPtr<CefTask> task) override { return CefPostTask(id, task); }
    bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delayMs) override
    {
        return CefPostDelayedTask(id, task, delayMs);
    }

private:
    const CefThreadId id;
    IMPLEMENT_REFCOUNTING(TaskRunner);
};

} // namespace

} // namespace CefRuntime

using namespace CefRuntime;

bool CefCurrentlyOn(CefThreadId threadId)
{
    return currentTaskThread && currentTaskThread->threadId() == threadId;
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task)
{
    return CefPostDelayedTask(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delayMs)
{
    std::lock_guard<std::mutex> guard(threadsLock);
    TaskThread *thread = (threadId >= 0 && threadId <= TID_RENDERER) ? threads[threadId] : nullptr;
    return thread && thread->post(task, delayMs);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread()
{
    if (!currentTaskThread)
        return nullptr;
    return new TaskRunner(currentTaskThread->threadId());
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId threadId)
{
    if (threadId != TID_UI && threadId != TID_IO && threadId != TID_RENDERER)
        return nullptr;
    return new TaskRunner(threadId);
}
