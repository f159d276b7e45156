// Set-up shared by the monitor's fuzz harnesses (see fuzz_support.h).
#include "tests/support/test_sat.h"
#include "fuzz/fuzz_support.h"
#include "sat/sat_profile.h"

#include "monitor/core/config.h"
#include "monitor/core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

void fuzz_quiet()
{
    FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
        stdout = null;
        stderr = null;
    }
    int fd = open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed, open itself returns 0: standard input is then already /dev/null,
    // and closing fd would undo that.
    if (fd >= 0 && fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
}

// Removes the temporary directory at exit.
static void remove_temp_dir()
{
    // With ec a failed removal is reported, not thrown; an exception leaving an exit handler would
    // call std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(fuzz_temp_dir(), ec);
}

const std::string& fuzz_temp_dir()
{
    static std::string path;
    if (path.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orbfuzz_XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl then holds the real name.
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        path = tmpl;
        // Registered after path is constructed, so at exit the handler runs before path is
        // destroyed.
        std::atexit(remove_temp_dir);
    }
    return path;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    // Size 0 skips the write and leaves an empty file.
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

void fuzz_load_example()
{
    setenv("SATCFG", ORB_SOURCE_DIR "/examples", 1);
    // The example loads clean; a harness on a broken one would test nothing.
    if (load_config(test_sat(), "orb5mon").status != 0)
        std::abort();
}

int fuzz_monitor_init(bool archiving)
{
    fuzz_quiet();
    fuzz_load_example();
    // Set after loading, so the caller's choice stands.
    mon.archiving = archiving;
    return 0;
}
