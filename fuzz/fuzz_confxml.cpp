// conf.xml's bytes as the application reads its client settings from them.

#include "app/cefapplication.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QMap<QString, QString> settings;
    settings.insert(QStringLiteral("kept"), QStringLiteral("1"));
    if (!readConfSettings(bytes, settings)) {
        // A refused file leaves what was read before.
        if (settings.size() != 1 || settings.value(QStringLiteral("kept")) != QLatin1String("1"))
            __builtin_trap();
        return 0;
    }
    return 0;
}
