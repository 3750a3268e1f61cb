#pragma once

// Xlib for test code. Include it after every Qt header: Xlib's macros would otherwise
// rename Qt's and moc's identifiers.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool
#undef Status
#undef None
#undef True
#undef False
#undef Unsorted
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef Expose
