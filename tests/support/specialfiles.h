#pragma once

// Files that are no regular files, made where a test says (its own scratch folder or its
// application directory), and a guard that keeps a reader a FIFO has blocked from waiting for
// ever.

#include <QMetaType>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace SpecialFiles {

enum class Kind { Fifo, CharacterDevice, Socket };

// False when it cannot be made; a device node needs the right to make one (root), so a caller
// skips its case then.
bool make(Kind kind, const QString &path);
// A case name for test tables.
const char *name(Kind kind);
// What is at the path itself, links not followed: "file", "fifo", "character device",
// "socket", "link", "folder", "other" or "nothing".
QString typeAt(const QString &path);

} // namespace SpecialFiles

Q_DECLARE_METATYPE(SpecialFiles::Kind)

// Unless released within the grace time, waits until someone holds the FIFO open for reading
// (a reader that would block) and then opens and closes its other end, which ends that
// reader's wait with end of file, and records that it had to. A reader that never blocks is
// never seen: it opens and closes the FIFO at once. Anything at the path but a FIFO is left
// alone.
class FifoUnblocker
{
public:
    explicit FifoUnblocker(const QString &fifo, int graceMs = 5000);
    ~FifoUnblocker();
    FifoUnblocker(const FifoUnblocker &) = delete;
    FifoUnblocker &operator=(const FifoUnblocker &) = delete;

    // Stops watching; whether a reader was unblocked stays as it was.
    void release();
    bool unblocked() const { return freed.load(); }

private:
    void watch(int graceMs);

    QString path;
    std::mutex lock;
    std::condition_variable wake;
    bool released = false; // guarded by lock
    std::atomic<bool> freed{false};
    std::thread watcher;
};
