#include "webengine_engine.h"

namespace {
// Preferred whenever a display exists: it shows real pages in the view's window.
const BrowserEngine::EngineRegistration registration("webengine", createWebEngineEngine, 10,
                                                     true);
} // namespace
