// The two receive links: KISS/AX.25 frames from a TNC (mode p) and the direct VLSI
// serial stream (mode s). The decoders take bytes and answer; the loops serve the keys.
#pragma once

#include <cstdint>
#include <cstdio>

// Mode p: plays the file back when one is given (and returns), else starts the TNC and
// receives frames until the program ends.
void kiss_link_run(int port, FILE* playback);
// Mode s: receives VLSI frames while quit_flag is off.
void vlsi_link_run(int port);
