// Fuzz harness of orbconv: the input is an archive file, written to a temporary .5tp
// file and converted by conv_main, the listing going to /dev/null.
#include "converter/orbconv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string in_path;

// Removes the temporary input at exit.
void remove_input()
{
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(in_path).parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr)
        stdout = null;  // the converter's messages; reports still reach standard error
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbfuzz_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    in_path = tmpl + "/archive.5tp";
    std::atexit(remove_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(in_path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    char arg0[] = "orbconv";
    char out[] = "/dev/null";
    char* argv[] = {arg0, in_path.data(), out, nullptr};
    conv_main(3, argv);
    return 0;
}
