#pragma once

// Non-client hit testing for frameless windows, shared by the programs' windows.

#include "win_types.h"
