/*
 * Turns the first quit request into leaving the Qt event loop, or into the test action when one is
 * set.
 */
#include "app/quit.h"

#include "app/cefapplication.h"

#include <QCoreApplication>

bool quitRequested = false;

namespace {

void (*quitAction)() = nullptr; // Qt main thread only

} // namespace

void setQuitAction(void (*action)())
{
    quitAction = action;
}

void requestQuit()
{
    if (quitRequested)
        return;
    quitRequested = true;
    if (quitAction) {
        quitAction();
        return;
    }
    // The lock keeps appInstance from changing while it is read.
    QMutexLocker locker(&appInstanceLock());
    if (appInstance)
        QCoreApplication::quit();
}
