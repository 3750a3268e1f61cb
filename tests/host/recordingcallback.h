#pragma once

// The callback of one page request that records how it was answered: "success:<response>"
// or "failure:<code>:<message>", in order. Its references are counted as for any callback,
// so a test can tell with HasOneRef() whether somebody kept one.

#include "cef_message_router.h"

#include <QString>
#include <QStringList>

class RecordingCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    void Success(const CefString &response) override
    {
        answers << "success:" + response.ToQString();
    }
    void Failure(int code, const CefString &message) override
    {
        answers << QString("failure:%1:%2").arg(code).arg(message.ToQString());
    }
    QStringList answers;

    IMPLEMENT_REFCOUNTING(RecordingCallback);
};
