// Shows a few coloured cells on the screen and waits for a key, for the presenter test
// in tmux. With an argument "mono" it uses monochrome mode; the first line of standard
// output says which mode was set.
#include "console/console.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool mono = argc > 1 && std::strcmp(argv[1], "mono") == 0;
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
    con_set_window(25, 1, 25, 80);
    con_set_position(1, 1);
    con_set_text_colour(15);
    con_set_background(1);
    con_output_text("status line");
    const int key = con_read_key();
    con_set_video_mode(CON_MODE_START);
    std::printf("mode %d key %d\n", colour != 0 ? 3 : 7, key);
    return 0;
}
