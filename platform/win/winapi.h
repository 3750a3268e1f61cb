#pragma once

// The Windows layer: the calls the system makes, acting on Qt windows, /proc, POSIX files
// and emulated state. Include this one header.

#include "win_types.h"

#if __has_include("win_window.h")
#include "win_window.h"
#endif
#if __has_include("win_enum.h")
#include "win_enum.h"
#endif
#if __has_include("win_process.h")
#include "win_process.h"
#endif
#if __has_include("win_uilanguage.h")
#include "win_uilanguage.h"
#endif
#if __has_include("win_system.h")
#include "win_system.h"
#endif
#if __has_include("win_files.h")
#include "win_files.h"
#endif
