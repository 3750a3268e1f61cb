#pragma once

#include "cef_engine.h"

namespace Headless {

// Pages without a window: frame documents are HTML or script files whose scripts run in
// QJSEngine contexts on the renderer thread.
BrowserEngine::Engine *createHeadlessEngine();

} // namespace Headless
