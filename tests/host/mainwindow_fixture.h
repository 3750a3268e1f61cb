#pragma once

// The application object published as main publishes it, with its main window shown: the
// set-up of the suites that send page requests to the real main window.

#include <QtTest>

#include "app/cefapplication.h"
#include "window/qcef.h"

namespace HostFixture {

inline qcef *publishAndShowMainWindow()
{
    auto *app = qobject_cast<cefApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    {
        QMutexLocker locker(&appInstanceLock());
        appInstance = app;
    }
    app->createMainWindow();
    qcef *window = app->mainWindowWidget();
    if (!window)
        return nullptr;
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

inline void unpublishApplication()
{
    QMutexLocker locker(&appInstanceLock());
    appInstance = nullptr;
}

} // namespace HostFixture
