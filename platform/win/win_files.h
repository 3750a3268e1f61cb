#pragma once

// File calls over POSIX: copy, delete, folder listing, shell delete, last error.

#include "win_types.h"
