#pragma once

// The object that a page's top frame reaches over the web channel: the glue's messages come
// in by setting inbox, the native side's go out through deliver. A property write carries no
// reply, so nothing of an old document's traffic can answer a call of the next document on
// the same transport. Messages stay JSON from the channel to the wire form and back: the
// channel hands an object property over as it parsed it, and sends a document as it is (an
// object would be taken apart into QVariants and put together again).

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <functional>

namespace WebEngine {

class Bridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QJsonObject inbox READ inbox WRITE setInbox NOTIFY inboxChanged)

public:
    using Receiver = std::function<void(const QJsonObject &message)>;

    explicit Bridge(Receiver receiver, QObject *parent = nullptr);

    QJsonObject inbox() const { return QJsonObject(); }
    void setInbox(const QJsonObject &message);

signals:
    void deliver(const QJsonDocument &message);
    // Never emitted: the property only carries messages in.
    void inboxChanged();

private:
    Receiver receiver;
};

// The script injected into every frame (the web channel's client, then our glue).
QString glueScript();

} // namespace WebEngine
