#pragma once

// The Windows layer: the calls the programs make, acting on Qt windows, /proc, POSIX files
// and emulated state. Include this one header.

#include "win_types.h"

#include "win_enum.h"
#include "win_files.h"
#include "win_hittest.h"
#include "win_hooks.h"
#include "win_input.h"
#include "win_messagebox.h"
#include "win_process.h"
#include "win_registry.h"
#include "win_shell.h"
#include "win_system.h"
#include "win_uilanguage.h"
#include "win_userfolders.h"
#include "win_window.h"
