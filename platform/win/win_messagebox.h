#pragma once

// Message boxes, answerable in tests.

#include "win_types.h"
