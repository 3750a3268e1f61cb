#include "win_system.h"

#include <QString>

#include <atomic>

#include <dlfcn.h>

namespace {
std::atomic<UINT> errorMode{0};
} // namespace

UINT SetErrorMode(UINT mode)
{
    return errorMode.exchange(mode);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    void *module = nullptr;
    if (!moduleName) {
        module = dlopen(nullptr, RTLD_LAZY);
    } else {
        const QByteArray name = QString::fromUtf16(moduleName).toLocal8Bit();
        if (name.isEmpty())
            return nullptr;
        module = dlopen(name.constData(), RTLD_LAZY | RTLD_NOLOAD);
    }
    if (!module)
        return nullptr;
    // The module stays loaded without this reference: the executable always, a named one
    // because NOLOAD found it loaded. The handle stays valid as long as the module is.
    dlclose(module);
    return reinterpret_cast<HMODULE>(module);
}
