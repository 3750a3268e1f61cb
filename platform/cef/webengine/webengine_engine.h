#pragma once

// The webengine engine: pages shown by QtWebEngine inside the Qt widget given as the
// browser's parent window, with script glue that carries the page channel.

#include "cef_engine.h"

BrowserEngine::Engine *createWebEngineEngine();
