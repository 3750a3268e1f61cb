#pragma once

// A system-wide keyboard shortcut. Registered with the X server where the application runs
// on X11 (a key grabbed by another client cannot be registered); elsewhere, and when tests ask
// for it, against an emulated registry of taken keys.

#include <QKeySequence>
#include <QObject>

class QxtGlobalShortcut : public QObject
{
    Q_OBJECT
public:
    explicit QxtGlobalShortcut(QObject *parent = nullptr);
    explicit QxtGlobalShortcut(const QKeySequence &shortcut, QObject *parent = nullptr);
    ~QxtGlobalShortcut() override;

    QKeySequence shortcut() const;
    bool isRegistered() const;

    // Drops the current registration, then registers the first key of the sequence
    // system-wide. Returns whether that succeeded; on failure nothing stays registered.
    bool setShortcut(const QKeySequence &shortcut);
    // Drops the current registration; false when there was none.
    bool unsetShortcut();

signals:
    void activated();

private:
    QKeySequence sequence;
    bool registered = false;
    unsigned int keyCode = 0;   // X key code, or the key symbol in the emulated registry
    unsigned int modifiers = 0; // X modifier mask
    bool emulatedRegistration = false;
};

// Controls of the emulated registry, for tests.
namespace QxtGlobalShortcutTesting {
// Use the emulated registry even where an X display is present (affects later registrations).
void setEmulated(bool emulated);
bool isEmulated();
// Keys held by "other programs" in the emulated registry.
void takeKey(const QKeySequence &key);
void releaseAllKeys();
// Whether a shortcut of this process holds the key (either registry).
bool isHeld(const QKeySequence &key);
// Emits activated() of the emulated shortcut that holds the key; false when none does.
bool press(const QKeySequence &key);
} // namespace QxtGlobalShortcutTesting
