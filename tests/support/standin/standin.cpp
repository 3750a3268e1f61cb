// Stand-in for an outside program (the crash reporter, the updater): it only records how it
// was started, appending to "<its own path>.args": the number of arguments, then one
// argument per line; and its working directory to "<its own path>.cwd".

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char *argv[])
{
    const std::string record = std::string(argv[0]) + ".args";
    char directory[4096];
    if (getcwd(directory, sizeof directory)) {
        if (FILE *cwd = std::fopen((std::string(argv[0]) + ".cwd").c_str(), "a")) {
            std::fprintf(cwd, "%s\n", directory);
            std::fclose(cwd);
        }
    }
    FILE *file = std::fopen(record.c_str(), "a");
    if (!file)
        return 1;
    std::fprintf(file, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 0;
}
