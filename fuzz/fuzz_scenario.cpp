// The simulated library's scenario file, loaded as a whole-program run loads it.

#include "dcsim.h"

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "scenario-" + std::to_string(getpid()) + ".ini";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    dcsimLoadScenario(path.c_str());
    dcsimReset();
    return 0;
}
