#pragma once

// Starting programs and documents: CreateProcessW and ShellExecuteW, with the elevation prompt.

#include "win_types.h"
