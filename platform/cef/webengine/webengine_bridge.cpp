#include "webengine_bridge.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <vector>

// The glue is compiled in as a resource of this engine's objects; registered here as well, so
// that it is there whatever order the static initialisers run in.
static void initGlueResource()
{
    Q_INIT_RESOURCE(webengine_glue);
}

namespace WebEngine {

namespace {

// A message goes whole up to about this many characters of text (the glue's limit too),
// and a long one in parts of this many bytes of its JSON text: far below what the channel
// holds, even where every character is stored as two bytes.
constexpr int defaultWholeSize = 1 << 24;
constexpr int defaultPartSize = 1 << 22;
// What tests set instead (0: the default). Read on the Qt main thread, like the bridge.
int testWholeSize = 0;
int testPartSize = 0;
std::atomic<int> partsCrossed{0};

int maxWholeSize()
{
    return testWholeSize > 0 ? testWholeSize : defaultWholeSize;
}

int partSize()
{
    return testPartSize > 0 ? testPartSize : defaultPartSize;
}

// About how many characters the message's JSON text takes, counted until beyond limit.
int wireSize(const QJsonValue &message, int limit)
{
    qint64 size = 0;
    std::vector<QJsonValue> pending{message};
    while (!pending.empty() && size <= limit) {
        const QJsonValue value = std::move(pending.back());
        pending.pop_back();
        switch (value.type()) {
        case QJsonValue::String:
            size += value.toString().size() + 2;
            break;
        case QJsonValue::Array: {
            const QJsonArray items = value.toArray();
            size += items.size() + 2;
            for (const QJsonValue &item : items)
                pending.push_back(item);
            break;
        }
        case QJsonValue::Object: {
            const QJsonObject fields = value.toObject();
            size += 2;
            for (auto field = fields.begin(); field != fields.end(); ++field) {
                size += field.key().size() + 4;
                pending.push_back(field.value());
            }
            break;
        }
        default:
            size += 24;
            break;
        }
    }
    return int(std::min<qint64>(size, qint64(limit) + 1));
}

QString resourceText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

Bridge::Bridge(Receiver receiver, Trust trusted, QObject *parent)
    : QObject(parent), receiver(std::move(receiver)), trusted(std::move(trusted))
{
}

void Bridge::setInbox(const QJsonObject &message)
{
    if (message.value(QLatin1String("type")) == QLatin1String("part")) {
        takePart(message);
        return;
    }
    if (receiver)
        receiver(message);
}

void Bridge::takePart(const QJsonObject &part)
{
    const QJsonValue number = part.value(QLatin1String("part"));
    const QJsonValue data = part.value(QLatin1String("data"));
    if (number.toInt(-1) == 0) {
        partsText.clear();
        nextPart = 0;
    }
    if (nextPart < 0 || number.toInt(-1) != nextPart || !data.isString() ||
        (trusted && !trusted())) {
        dropParts();
        return;
    }
    partsText += data.toString().toUtf8();
    ++nextPart;
    ++partsCrossed;
    if (!part.value(QLatin1String("last")).toBool())
        return;
    QByteArray text;
    text.swap(partsText);
    dropParts();
    const QJsonDocument whole = QJsonDocument::fromJson(text);
    text.clear();
    if (whole.isObject() && receiver)
        receiver(whole.object());
}

void Bridge::dropParts()
{
    partsText = QByteArray();
    nextPart = -1;
}

void Bridge::send(const QJsonDocument &message)
{
    const QJsonValue whole =
        message.isArray() ? QJsonValue(message.array()) : QJsonValue(message.object());
    if (wireSize(whole, maxWholeSize()) <= maxWholeSize()) {
        emit deliver(message);
        return;
    }
    const QByteArray text = message.toJson(QJsonDocument::Compact);
    int part = 0;
    for (int at = 0; at < text.size(); ++part) {
        int end = std::min(text.size(), at + partSize());
        // A character's bytes stay in one part.
        while (end < text.size() && (uchar(text.at(end)) & 0xc0) == 0x80)
            --end;
        emit deliver(QJsonDocument(QJsonObject{
            {QLatin1String("type"), QLatin1String("part")},
            {QLatin1String("part"), part},
            {QLatin1String("last"), end == text.size()},
            {QLatin1String("data"), QString::fromUtf8(text.constData() + at, end - at)}}));
        ++partsCrossed;
        at = end;
    }
}

QString glueScript()
{
    static const QString script = [] {
        initGlueResource();
        return resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n")
               + resourceText(QStringLiteral(":/varnok/webengine/page_glue.js"));
    }();
    if (testWholeSize == 0 && testPartSize == 0)
        return script;
    QString sized = script;
    sized.replace(QStringLiteral("var maxWholeSize = 1 << 24;"),
                  QStringLiteral("var maxWholeSize = %1;").arg(maxWholeSize()));
    sized.replace(QStringLiteral("var partSize = 1 << 22;"),
                  QStringLiteral("var partSize = %1;").arg(partSize()));
    return sized;
}

void setMessageSizesForTesting(int wholeSize, int partBytes)
{
    testWholeSize = std::max(wholeSize, 0);
    // A part holds at least one whole character either way (four bytes, two UTF-16 units).
    testPartSize = partBytes > 0 ? std::max(partBytes, 4) : 0;
}

int partsCrossedForTesting()
{
    return partsCrossed.load();
}

} // namespace WebEngine
