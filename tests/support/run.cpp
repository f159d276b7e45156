/*
 * Runs a function or a program in a forked child whose standard streams are temporary files, and
 * gives tests small helpers for files, directories and bounded waits. Both ways of running pass a
 * body to run_forked, which waits for the child before it reads back the output. Since files
 * rather than pipes carry the streams, the child never stalls on a parent that isn't reading.
 */
#include "run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string temp_file_name()
{
    char name[] = "/tmp/orbtest-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

// Forks; in the child sets up the streams and runs body, which must not return.
run_result run_forked(const std::function<void()>& body, std::string_view stdin_data)
{
    std::string in_name = temp_file_name();
    std::string out_name = temp_file_name();
    std::string err_name = temp_file_name();
    write_file(in_name, stdin_data);
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // and its exit() would write that into the captured output.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int in = open(in_name.c_str(), O_RDONLY);
        int out = open(out_name.c_str(), O_WRONLY | O_TRUNC);
        int err = open(err_name.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        body();
        _exit(127);
    }
    run_result result;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal gives 128 plus its number, so SIGKILL (9) reads as 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    unlink(in_name.c_str());
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    return result;
}

}  // namespace

run_result run_in_child(const std::function<void()>& fn, std::string_view stdin_data)
{
    return run_forked([&] {
        fn();
        // exit, not _exit, so that what fn left in the stdio buffers reaches the output files.
        exit(0);
    }, stdin_data);
}

run_result run_program(const std::vector<std::string>& argv, std::string_view stdin_data,
                       const std::vector<std::string>& env, const std::string& dir)
{
    return run_forked([&] {
        for (const std::string& entry : env) {
            // Splits at the first '=': "A=b=c" sets A to "b=c", while a bare "A" unsets it.
            size_t eq = entry.find('=');
            if (eq == std::string::npos)
                unsetenv(entry.c_str());
            else
                setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // No PATH search, and a relative name is resolved after the chdir, so against dir.
        execv(args[0], args.data());
        _exit(127);
    }, stdin_data);
}

temp_dir::temp_dir()
{
    char name[] = "/tmp/orbtest-dir-XXXXXX";
    if (mkdtemp(name) != nullptr)
        path = name;
}

temp_dir::~temp_dir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that can't be opened gives an empty string, just as an empty file does.
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool within(int seconds, const std::function<bool()>& done)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so it gets one look even with zero seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
