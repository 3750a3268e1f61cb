#pragma once

// Input settings: pointer speed, wheel lines, double-click time, keyboard layout.

#include "win_types.h"
