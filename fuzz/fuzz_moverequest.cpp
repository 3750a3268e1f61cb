// The window move request's text as the page request handler reads it.

#include "browser/pagerequesthandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const MoveRequest move = readMoveRequest(text);
    if (move.complete && !isMoveRequest(text))
        __builtin_trap();
    // A complete request written back the way the page writes it must read the same.
    if (move.complete) {
        const std::string again = "moveWindow:" + std::to_string(move.dx) + ','
            + std::to_string(move.dy) + ',' + std::to_string(move.width) + ','
            + std::to_string(move.height);
        const MoveRequest back = readMoveRequest(again);
        if (!back.complete || back.dx != move.dx || back.dy != move.dy
            || back.width != move.width || back.height != move.height)
            __builtin_trap();
    }
    return 0;
}
