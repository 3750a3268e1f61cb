#pragma once

// Low-level keyboard and mouse hooks fed by the X server's raw input.

#include "win_types.h"
