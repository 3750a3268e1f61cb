/*
 * Wraps a page request's text and the router callback that answers it in a Qt event, so both
 * travel together through Qt's event queue.
 */
#include "browser/messageevent.h"

// registerEventType returns a distinct id on each call, so customEvent can recognise these events
// by type alone.
const QEvent::Type messageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

MessageEvent::MessageEvent(const QString &message,
                           CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
    : QEvent(messageEventType), text(message), queryCallback(callback)
{
}

MessageEvent::~MessageEvent() = default;

QString MessageEvent::message() const
{
    return text;
}

CefRefPtr<CefMessageRouterBrowserSide::Callback> MessageEvent::callback() const
{
    return queryCallback;
}
