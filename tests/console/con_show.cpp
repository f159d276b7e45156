// Shows a few coloured cells, cells with attributes and a notice field on the screen and
// waits for a key, for the presenter and signal tests in tmux. With an argument "mono" it
// uses monochrome mode; with "hook" it takes SIGTERM and SIGHUP through the console's
// end-signal hook and ends on them as on a key. The first line of standard output says
// which mode was set and what ended it.
#include "console/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int signal_pipe[2] = {-1, -1};

void on_end_signal(int sig)
{
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
}

// Waits for a key or, with the hook set, an end signal; returns the key, or the
// signal's number as a negative value.
int wait_for_end()
{
    if (signal_pipe[0] < 0)
        return con_read_key();
    const int fds[] = {signal_pipe[0]};
    for (;;) {
        if (con_wait(fds, -1) != 0)
            return con_read_key();
        unsigned char sig = 0;
        if (read(signal_pipe[0], &sig, 1) == 1)
            return -sig;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool mono = argc > 1 && std::strcmp(argv[1], "mono") == 0;
    if (argc > 1 && std::strcmp(argv[1], "hook") == 0 && pipe(signal_pipe) == 0)
        con_set_end_signal_hook(on_end_signal);
    const int colour = mono ? 0 : con_set_video_mode(CON_MODE_COLOUR);
    if (colour == 0)
        con_set_video_mode(CON_MODE_MONO);
    con_set_text_colour(15);
    con_set_background(1);
    con_clear_screen();
    con_set_window(1, 1, 24, 80);
    con_set_background(0);
    con_clear_window();
    con_set_position(1, 1);
    con_set_text_colour(7);
    con_output_text("Plain");
    con_set_position(2, 3);
    con_set_text_colour(4);
    con_output_text("red");
    con_set_text_colour(1);
    con_output_text("blue");
    con_set_position(3, 1);
    con_set_text_colour(0);
    con_set_background(7);
    con_output_text("inverse");
    con_set_text_colour(14);
    con_set_background(4);
    con_output_text("yellow on red");
    con_set_position(4, 1);
    con_set_text_colour(7);
    con_set_background(0);
    con_set_attributes(CON_ATTR_BOLD | CON_ATTR_UNDERLINE);
    con_output_text("marked");
    con_set_attributes(CON_ATTR_UNDERLINE);
    con_output_text("under");
    con_set_attributes(0);
    con_output_text("plain");
    con_set_window(25, 1, 25, 80);
    con_set_position(1, 1);
    con_set_text_colour(15);
    con_set_background(1);
    con_output_text("status line");
    // The notice field: a small terminal shows "NOTICE" beside its hint.
    con_set_position(1, 70);
    con_set_text_colour(4);
    con_set_background(15);
    con_output_text("NOTICE");
    con_set_notice_field(25, 60, 80);
    const int key = wait_for_end();
    con_set_video_mode(CON_MODE_START);
    if (key < 0)
        std::printf("mode %d signal %d\n", colour != 0 ? 3 : 7, -key);
    else
        std::printf("mode %d key %d\n", colour != 0 ? 3 : 7, key);
    return 0;
}
