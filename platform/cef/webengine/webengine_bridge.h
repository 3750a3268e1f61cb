#pragma once

// The object that a page's top frame reaches over the web channel: the glue's messages come
// in by setting inbox, the native side's go out through deliver. A property write carries no
// reply, so nothing of an old document's traffic can answer a call of the next document on
// the same transport.

#include <QObject>
#include <QVariantMap>

#include <functional>

namespace WebEngine {

class Bridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap inbox READ inbox WRITE setInbox NOTIFY inboxChanged)

public:
    using Receiver = std::function<void(const QVariantMap &message)>;

    explicit Bridge(Receiver receiver, QObject *parent = nullptr);

    QVariantMap inbox() const { return QVariantMap(); }
    void setInbox(const QVariantMap &message);

signals:
    void deliver(const QVariantMap &message);
    // Never emitted: the property only carries messages in.
    void inboxChanged();

private:
    Receiver receiver;
};

// The script injected into every frame (the web channel's client, then our glue).
QString glueScript();

} // namespace WebEngine
