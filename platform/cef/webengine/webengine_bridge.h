#pragma once

// The object that a page's top frame reaches over the web channel: the glue's messages come
// in through send, the native side's go out through deliver.

#include <QObject>
#include <QVariantMap>

#include <functional>

namespace WebEngine {

class Bridge : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const QVariantMap &message)>;

    explicit Bridge(Receiver receiver, QObject *parent = nullptr);

    Q_INVOKABLE void send(const QVariantMap &message);

signals:
    void deliver(const QVariantMap &message);

private:
    Receiver receiver;
};

// The script injected into every frame (the web channel's client, then our glue).
QString glueScript();

} // namespace WebEngine
