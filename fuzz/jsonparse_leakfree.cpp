// Qt 5.15's JSON parser loses the value of a duplicated key when that value is an object or an
// array. Its frames carry no names here, so a suppression could only match the caller's frame,
// which falls out of the kept stack once the input nests deeply. Instead the parse itself runs
// with the leak checker off: what it loses is Qt's, whatever the depth. Linked into the targets
// whose input reaches QJsonDocument::fromJson; calls from our code bind to this definition.

#include <QJsonDocument>

#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>

QJsonDocument QJsonDocument::fromJson(const QByteArray &json, QJsonParseError *error)
{
    using Parse = QJsonDocument (*)(const QByteArray &, QJsonParseError *);
    static const Parse qtParse = reinterpret_cast<Parse>(
        dlsym(RTLD_NEXT, "_ZN13QJsonDocument8fromJsonERK10QByteArrayP15QJsonParseError"));
    if (!qtParse)
        __builtin_trap();
    __lsan::ScopedDisabler knownLeak;
    return qtParse(json, error);
}
