#include "app/quit.h"

#include "app/cefapplication.h"

#include <QCoreApplication>

bool quitRequested = false;

void requestQuit()
{
    if (quitRequested)
        return;
    quitRequested = true;
    QMutexLocker locker(&appInstanceLock());
    if (appInstance)
        QCoreApplication::quit();
}
