/*
 * Checks the child-process helpers by sending known input, output, environment and status through
 * them.
 */
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The capture helpers that every other test relies on: streams, status, stdin.
TEST(RunInChild, CapturesStreamsStatusAndInput)
{
    run_result r = run_in_child([] {
        int c;
        std::string in;
        while ((c = getchar()) != EOF)
            in.push_back(static_cast<char>(c));
        printf("out:%s", in.c_str());
        fprintf(stderr, "err\n");
        fflush(stdout);
        // Ending here with 3 bypasses the exit(0) that follows a normal return, so the status must
        // come from the child.
        exit(3);
    }, "abc\r\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out:abc\r\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(RunProgram, RunsInDirectoryWithEnvironment)
{
    temp_dir dir;
    // The relative name f lands in dir only if the child changed directory before the shell
    // started.
    run_result r = run_program({"/bin/sh", "-c", "printf '%s' \"$ORBX\" > f; pwd"}, {},
                               {"ORBX=42"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("f")), "42");
}
