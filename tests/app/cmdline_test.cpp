// The command line of orb5mon: every form, its scanf-like reading, option_argument, the
// order of options, and the messages for what fits no form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/app/monitor.h"
#include "support/run.h"

namespace {

// Parses args in a child (inside dir, with COMIN unset) and prints the record.
run_result parse_in_child(const std::vector<std::string>& args, const std::string& dir)
{
    return run_in_child([&] {
        alarm(10);
        unsetenv("COMIN");
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        std::vector<std::string> copy = args;
        std::vector<char*> argv{const_cast<char*>("orb5mon")};
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        mon_cmdline cmd;
        take_command_line(static_cast<int>(argv.size()) - 1, argv.data(), cmd);
        const char* comin = std::getenv("COMIN");
        char play[64] = "none";
        if (cmd.playback) {
            char first[8] = "";
            size_t n = std::fread(first, 1, sizeof first - 1, cmd.playback);
            first[n] = '\0';
            std::snprintf(play, sizeof play, "%s:%s", cmd.playback_name, first);
        }
        std::printf("port=%d speed=%d mode=%c play=%s grey=%d raw=%d arch=%d comin=%s\n",
                    cmd.port, cmd.speed, cmd.mode, play, cmd.grey, cmd.raw_counts,
                    cmd.archiving, comin ? comin : "-");
        if (!cmd.fault.empty())
            std::printf("fault: %s\n", cmd.fault.c_str());
    });
}

struct cmdline_case {
    std::vector<std::string> args;
    std::string record;
    const char* err;
};

const char* const DEFAULTS = "port=0 speed=19200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n";

const cmdline_case CASES[] = {
    {{}, DEFAULTS, ""},
    {{"/c2"}, "port=1 speed=19200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/b9600"}, "port=0 speed=9600 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/s4800"}, "port=0 speed=4800 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/ms"}, "port=0 speed=19200 mode=s play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/mf"}, "port=0 speed=19200 mode=f play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/g"}, "port=0 speed=19200 mode=p play=none grey=1 raw=0 arch=0 comin=-\n", ""},
    {{"/u"}, "port=0 speed=19200 mode=p play=none grey=0 raw=1 arch=0 comin=-\n", ""},
    {{"/a"}, "port=0 speed=19200 mode=p play=none grey=0 raw=0 arch=1 comin=-\n", ""},
    // Upper case is matched after lower-casing.
    {{"/C2", "/B9600", "/A", "/MS", "/G", "/U"},
     "port=1 speed=9600 mode=s play=none grey=1 raw=1 arch=1 comin=-\n", ""},
    // Blanks before the number, a sign, and text after the value.
    {{"/b 2400"}, "port=0 speed=2400 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/b9600x"}, "port=0 speed=9600 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/c+2"}, "port=1 speed=19200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/c0"}, "port=-1 speed=19200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/b0"}, "port=0 speed=0 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/mpx"}, DEFAULTS, ""},
    // Ended before the value: accepted, nothing changes, nothing said.
    {{"/c"}, DEFAULTS, ""},
    {{"/b"}, DEFAULTS, ""},
    {{"/s"}, DEFAULTS, ""},
    {{"/m"}, DEFAULTS, ""},
    {{"/"}, DEFAULTS, ""},
    {{"/b "}, DEFAULTS, ""},
    // What fits no form is reported lower-cased and skipped.
    {{"/x"}, DEFAULTS, "Unrecognized argument '/x'.\n"},
    {{"/bx", "/b4800"}, "port=0 speed=4800 mode=p play=none grey=0 raw=0 arch=0 comin=-\n",
     "Unrecognized argument '/bx'.\n"},
    {{"/GX"}, DEFAULTS, "Unrecognized argument '/gx'.\n"},
    {{"/b-"}, DEFAULTS, "Unrecognized argument '/b-'.\n"},
    {{"/aa", "x"}, DEFAULTS, "Unrecognized argument '/aa'.\nUnrecognized argument 'x'.\n"},
    // The speed holds any line speed; whether the line takes it is start-up's question.
    {{"/B115200"}, "port=0 speed=115200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/b9999999999"}, DEFAULTS, "Unrecognized argument '/b9999999999'.\n"},
    // Later options override earlier ones.
    {{"/c2", "/c1", "/b1200", "/s2400", "/ms", "/mp"},
     "port=0 speed=2400 mode=p play=none grey=0 raw=0 arch=0 comin=-\n", ""},
    // /r: raw playback with COMIN, the name as typed, from the rest or the next argument.
    {{"/r", "Raw.BIN"}, "port=0 speed=0 mode=p play=none grey=0 raw=0 arch=0 comin=Raw.BIN\n", ""},
    {{"/RCap.raw"}, "port=0 speed=0 mode=p play=none grey=0 raw=0 arch=0 comin=Cap.raw\n", ""},
    {{"/r", "raw.bin", "/b9600"},
     "port=0 speed=9600 mode=p play=none grey=0 raw=0 arch=0 comin=raw.bin\n", ""},
    {{"/r"}, "port=0 speed=19200 mode=p play=none grey=0 raw=0 arch=0 comin=-\n"
             "fault: No file given after /r: nothing to replay.\n", ""},
    {{"/r", "/A"}, "port=0 speed=19200 mode=p play=none grey=0 raw=0 arch=1 comin=-\n"
                   "fault: No file given after /r: nothing to replay.\n", ""},
    {{"/r", "none.raw"}, "port=0 speed=0 mode=p play=none grey=0 raw=0 arch=0 comin=none.raw\n"
                         "fault: Cannot replay none.raw: No such file or directory.\n", ""},
    // /t: the file opened "rb" with its name as typed; mode p.
    {{"/ms", "/t", "Pass.TP"}, "port=0 speed=19200 mode=p play=Pass.TP:REC1 grey=0 raw=0 arch=0 comin=-\n", ""},
    {{"/TPass.TP"}, "port=0 speed=19200 mode=p play=Pass.TP:REC1 grey=0 raw=0 arch=0 comin=-\n", ""},
    // A file that cannot be read, or none: the fault start-up ends on.
    {{"/t", "pass.tp"}, DEFAULTS + std::string("fault: Cannot play back pass.tp: No such file or directory.\n"), ""},
    {{"/ms", "/t", "missing.tp"},
     DEFAULTS + std::string("fault: Cannot play back missing.tp: No such file or directory.\n"), ""},
    {{"/t", "Dir"}, DEFAULTS + std::string("fault: Cannot play back Dir: Is a directory.\n"), ""},
    {{"/t"}, DEFAULTS + std::string("fault: No file given after /t: nothing to play back.\n"), ""},
    {{"/t", "/g"}, "port=0 speed=19200 mode=p play=none grey=1 raw=0 arch=0 comin=-\n"
                   "fault: No file given after /t: nothing to play back.\n", ""},
    {{"/t", "Pass.TP", "/mp"}, "port=0 speed=19200 mode=p play=Pass.TP:REC1 grey=0 raw=0 arch=0 comin=-\n", ""},
    // A later /t that cannot be opened leaves no playback file.
    {{"/tPass.TP", "/tnone.tp"},
     DEFAULTS + std::string("fault: Cannot play back none.tp: No such file or directory.\n"), ""},
    // A mode other than p after /t: live reception in that mode, the file not played.
    {{"/t", "Pass.TP", "/ms"}, "port=0 speed=19200 mode=s play=none grey=0 raw=0 arch=0 comin=-\n",
     "Archive playback runs in mode p only; 'Pass.TP' is not played back.\n"},
};

TEST(CommandLine, EveryFormAndEdgeCase)
{
    temp_dir dir;
    write_file(dir.file("Pass.TP"), "REC1");
    for (const char* raw : {"Raw.BIN", "Cap.raw", "raw.bin"})
        write_file(dir.file(raw), "");
    ASSERT_EQ(mkdir(dir.file("Dir").c_str(), 0755), 0);
    for (const cmdline_case& c : CASES) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        run_result r = parse_in_child(c.args, dir.path);
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.out, c.record) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// option_argument on the option at argv[1]: the name it gives, and where i stands after.
TEST(CommandLine, OptionArgument)
{
    temp_dir dir;
    write_file(dir.file("P.tp"), "");
    const std::string abs = dir.file("P.tp");
    struct {
        const char* what;
        std::vector<std::string> args;  // argv[1] on
        const char* name;               // nullptr: none
        int next;                       // i afterwards
    } cases[] = {
        {"the next argument", {"/t", "f.tp"}, "f.tp", 2},
        {"the next argument is an option", {"/t", "/x"}, nullptr, 1},
        {"no next argument", {"/t"}, nullptr, 1},
        {"the rest of the option", {"/tG.tp", "f.tp"}, "G.tp", 1},
        {"an option of one character", {"/", "f.tp"}, nullptr, 1},
        {"an absolute path of a file", {"/t", abs}, abs.c_str(), 2},
        {"an absolute path of a folder", {"/t", dir.path}, nullptr, 1},
        {"an absolute path of nothing", {"/t", abs + "x"}, nullptr, 1},
    };
    for (auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("orb5mon")};
        for (std::string& a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int i = 1;
        const char* got = option_argument(i, static_cast<int>(argv.size()) - 1, argv.data());
        if (c.name)
            EXPECT_STREQ(got, c.name) << c.what;
        else
            EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(i, c.next) << c.what;
    }
}

}  // namespace
