#pragma once

// Watches the programs that the page's modes are bound to and tells the page when one starts
// or stops ("onProcessChanged").

#include <QMap>
#include <QObject>
#include <QString>

#include "winapi.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;

class ProcessMoniter : public QObject
{
    Q_OBJECT
public:
    // Moves itself into the thread; start runs there once the owner starts the thread.
    explicit ProcessMoniter(QThread *thread);
    ~ProcessMoniter() override;

    void loadBindings();
    void pollProcesses();
    // \Device\HarddiskVolume2\x.exe -> C:\x.exe; output holds MAX_PATH characters. False
    // when no drive matches or the result does not fit with its terminator.
    static bool devicePathToDosPath(LPCWSTR devicePath, LPWSTR output);

    // Ends polling: the loop leaves its wait at once and makes no further pass.
    void stop();
    bool isRunning() const { return keepRunning; }

    // Test control: the wait between passes (3000 ms by default).
    void setPollInterval(int milliseconds) { pollIntervalMs = milliseconds; }
    // The passes over the running programs made so far, each with what it sent.
    int passCount() const { return passes; }

    // Watcher thread only.
    QMap<QString, QString> boundModes; // program path -> mode index
    QMap<QString, bool> lastRunning;   // program path -> running at the end of the last pass

public slots:
    void start();

private:
    bool waitInterval();

    std::atomic<bool> keepRunning{true}; // cleared by the owner's thread, read by the watcher's
    std::atomic<int> pollIntervalMs{3000};
    std::atomic<int> passes{0};
    std::mutex waitLock; // with wakeUp: lets stop end the wait early
    std::condition_variable wakeUp;
};
