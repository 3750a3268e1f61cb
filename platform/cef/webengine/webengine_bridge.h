#pragma once

// The object that a page's top frame reaches over the web channel: the glue's messages come
// in by setting inbox, the native side's go out through deliver. A property write carries no
// reply, so nothing of an old document's traffic can answer a call of the next document on
// the same transport. Messages stay JSON from the channel to the wire form and back: the
// channel hands an object property over as it parsed it, and sends a document as it is (an
// object would be taken apart into QVariants and put together again).
//
// The channel carries one message only up to a size (QtWebEngine passes it as binary JSON,
// which cannot hold much more than 64 million characters of text); a longer message crosses,
// either way, as its JSON text in parts ({"type":"part","part":n,"last":bool,"data":text})
// that the other side joins.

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
    // Whether the page may have a long message put together: a document that is not ours
    // gets no memory kept for it.
    using Trust = std::function<bool()>;

    Bridge(Receiver receiver, Trust trusted, QObject *parent = nullptr);

    QJsonObject inbox() const { return QJsonObject(); }
    void setInbox(const QJsonObject &message);
    // Sends the message to the page: through deliver, in parts when it is long.
    void send(const QJsonDocument &message);
    // Forgets what came of a long message so far (its document went).
    void dropParts();

signals:
    void deliver(const QJsonDocument &message);
    // Never emitted: the property only carries messages in.
    void inboxChanged();

private:
    void takePart(const QJsonObject &part);

    Receiver receiver;
    Trust trusted;
    QByteArray partsText; // the long message coming in, as far as its parts came
    int nextPart = -1;    // the part expected next; -1 while none is coming
};

// The script injected into every frame (the web channel's client, then our glue).
QString glueScript();

// Test control: a message goes whole up to wholeSize characters, a longer one in parts of
// partBytes bytes (at least 4) of its JSON text; 0 restores the default. The page's side
// takes the sizes with the glue of pages created afterwards.
void setMessageSizesForTesting(int wholeSize, int partBytes);
// The parts sent to pages and taken in from them so far.
int partsCrossedForTesting();

} // namespace WebEngine
