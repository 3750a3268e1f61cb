// A page request's arguments as the channel reads them, through every conversion the
// commands apply to them.

#include "commands/pagevalues.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QVariantMap args = document.object().toVariantMap();
    for (auto it = args.cbegin(); it != args.cend(); ++it) {
        PageValues::text(args, it.key());
        PageValues::integer(args, it.key());
        PageValues::hexNumber(args, it.key());
        const QByteArray bytes = PageValues::hexItemList(args, it.key());
        const QString items = PageValues::hexItems(bytes);
        // What the commands send back must read back as the same bytes.
        if (!bytes.isEmpty() && PageValues::hexItemList(items) != bytes)
            __builtin_trap();
    }
    // The raw text as one argument too, without the JSON layer.
    PageValues::hexItems(PageValues::hexItemList(QString::fromUtf8(text)));
    PageValues::hexNumber(QString::fromUtf8(text));
    return 0;
}
