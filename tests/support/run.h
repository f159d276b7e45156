// Test support: run a function or a program in a child process with its standard
// streams captured, and small file helpers. The child has no controlling terminal
// (setsid), so the console runs headless and nothing reaches the developer's terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct run_result {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
};

// Runs fn in a forked child with stdin fed from stdin_data (then closed); the child
// ends with exit(0) when fn returns.
run_result run_in_child(const std::function<void()>& fn, std::string_view stdin_data = {});

// Runs a program (argv[0] is its path) in dir (empty: the current one) with extra
// environment entries "NAME=value" (an entry "NAME" alone removes NAME).
run_result run_program(const std::vector<std::string>& argv, std::string_view stdin_data = {},
                       const std::vector<std::string>& env = {}, const std::string& dir = {});

// A fresh directory under the system's temporary directory, removed with its contents
// when the object goes.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool file_exists(const std::string& path);
// Whether done() turned true within seconds (looked at every 5 ms): the bounded wait of
// the tests that watch another thread's work.
bool within(int seconds, const std::function<bool()>& done);
