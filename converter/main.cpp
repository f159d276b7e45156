// orbconv: archive file to ASCII listing (see orbconv.h).
#include "orbconv.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // --help and --version are answered before anything is opened. Any argument that is
    // exactly one of them counts, the first one found decides; a file of that name is
    // still reached as ./--help.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            conv_usage();
            return CONV_OK;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orbconv (orbtools) %s\n", ORB_VERSION);
            return CONV_OK;
        }
    }
    return conv_main(argc, argv);
}
