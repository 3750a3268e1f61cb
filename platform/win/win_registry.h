#pragma once

// The registry: a persistent per-user store with an inspection API for tests.

#include "win_types.h"
