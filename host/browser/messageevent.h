#pragma once

// One page request on its way from the browser UI thread to a web view.

#include <QEvent>
#include <QString>

#include "cef.h"

// Registered once at start-up; the highest free user event type.
extern const QEvent::Type messageEventType;

class MessageEvent : public QEvent
{
public:
    MessageEvent(const QString &message, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback);
    ~MessageEvent() override;

    QString message() const;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback() const;

private:
    QString text;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> queryCallback;
};
