#pragma once

// A program a suite starts, ended on every way out of the suite. The child leads a process
// group of its own, so that what it starts in turn goes with it; the destructor kills that
// group and reaps the child, also after a failed check left the test function early. When the
// suite dies without running destructors (the test function limit aborts it, or it is killed),
// the child gets SIGKILL from the kernel as its parent goes, and on an abort every group still
// running is killed first. Start it from the thread that ends it: the kernel ties the child's
// end to the thread that forked it.

#include <QProcess>

#include <sys/types.h>

class ChildProcess : public QProcess
{
public:
    explicit ChildProcess(QObject *parent = nullptr);
    ~ChildProcess() override;

    // Kills the child's process group, also what the child left running after it ended, and
    // reaps the child. Nothing happens when nothing was started.
    void stop();

    // Waits at most timeoutMs for the child to end by itself; false (and a warning naming the
    // program) when it did not.
    bool waitForExit(int timeoutMs);

protected:
    void setupChildProcess() override;

private:
    void remember();
    void forget();

    pid_t group = 0;
    pid_t parentPid = 0;
};
