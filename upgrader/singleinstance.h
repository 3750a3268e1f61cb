#pragma once

// Update's one-instance guard. On Windows a named segment belongs to the user's session; here
// the guard is a lock on a file named after the key in the user's own session folder, so one
// user's Update never keeps another's from starting. The lock ends with its process: a crashed
// run leaves a file that nobody holds, and the next start takes it.

#include <QString>

class SingleInstance
{
public:
    explicit SingleInstance(const QString &key);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the guard for the life of this object. False when another Update of this user
    // holds it, or when it cannot be made (the reason goes to standard error).
    bool claim();

    // The file whose lock is the guard of key; empty (with *why) when the user has no session
    // folder.
    static QString guardFile(const QString &key, QString *why = nullptr);

private:
    QString key;
    int descriptor = -1;
};
