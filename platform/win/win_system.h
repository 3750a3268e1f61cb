#pragma once

// Process-wide system calls: the error mode and module handles.

#include "win_types.h"

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

// Records the process's error mode and returns the one before. There are no fault dialogs
// here to switch off; the mode is kept for whoever asks.
UINT SetErrorMode(UINT mode);

// A null name: the handle of this executable (never null). Otherwise the handle of a module
// already loaded under that name, or null; the module is not loaded and not kept loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
