/*
 * Keeps the process-wide list of browser engines that libraries register through static
 * EngineRegistration objects, ordered from highest preference down. Names are lower-cased on
 * insert and on lookup, so lookups ignore case. createEngine copies the matching factory under the
 * lock and calls it after releasing it. defaultEngineName returns the first engine whose display
 * need this machine meets.
 */
#include "cef_engine.h"

#include <QByteArray>

#include <algorithm>
#include <mutex>
#include <vector>

namespace BrowserEngine {

namespace {

struct RegisteredEngine
{
    QString name;
    EngineFactory factory;
    int preference;
    bool needsDisplay;
};

struct Registry
{
    std::mutex lock;
    std::vector<RegisteredEngine> engines; // guarded by lock, sorted by preference
};

// Built on first use: registrations run during static initialisation in any order.
Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

EngineRegistration::EngineRegistration(const char *name, EngineFactory factory, int preference,
                                       bool needsDisplay)
{
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    // Two registrations may share a name; both are kept, and createEngine takes the first, which
    // has the higher or equal preference.
    RegisteredEngine entry{QString::fromLatin1(name).toLower(), factory, preference,
                           needsDisplay};
    // Inserting before the first entry of strictly lower preference keeps the list descending and
    // places ties after earlier registrations. Registering a(5), b(9), c(5) gives b, a, c.
    const auto place = std::find_if(all.engines.begin(), all.engines.end(),
                                    [&](const RegisteredEngine &other) {
                                        return other.preference < preference;
                                    });
    all.engines.insert(place, entry);
}

QStringList registeredEngines()
{
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    QStringList names;
    for (const RegisteredEngine &entry : all.engines)
        names.append(entry.name);
    return names;
}

Engine *createEngine(const QString &name)
{
    EngineFactory factory = nullptr;
    {
        Registry &all = registry();
        std::lock_guard<std::mutex> guard(all.lock);
        const QString wanted = name.trimmed().toLower();
        for (const RegisteredEngine &entry : all.engines) {
            if (entry.name == wanted) {
                factory = entry.factory;
                break;
            }
        }
    }
    return factory ? factory() : nullptr;
}

QString defaultEngineName()
{
    // A display counts as present only when DISPLAY is set and non-empty.
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    Registry &all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    for (const RegisteredEngine &entry : all.engines) {
        if (!entry.needsDisplay || haveDisplay)
            return entry.name;
    }
    // Empty when nothing is registered, or when every engine needs a display and none is present.
    return QString();
}

} // namespace BrowserEngine
