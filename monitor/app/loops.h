// The receive loops of orb5mon and the playback key loop: they read the port (or the
// archive file), serve the keys between two bytes, sleep in mon_idle_wait when idle,
// and wire the decoders' packet_sink to the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "monitor/packets/packets.h"
#include "record/packet_record.h"

// The sink that the loops give the decoders for the satellite sat: the time to
// store_time, each sample to store_sample (kept in sat, drawn when its slot is on the
// page shown).
packet_sink page_sink(sat_profile& sat);
// The same for a satellite that the screen does not show: its time is kept for its
// history only, the heading keeps the shown satellite's.
packet_sink page_sink_unshown(sat_profile& sat);
// Stores a packet decoded once on the receive path (p, of the given time) for the screen,
// as page_sink (shown) or page_sink_unshown would store it from the packet's bytes.
void page_store_decoded(sat_profile& sat, const rec_packet& p, int32_t time, bool shown);

// The next received byte of port; serves a waiting key (dispatch_key) after every read
// attempt and sleeps in mon_idle_wait while the line is silent.
uint8_t kiss_getc(int port);
// Takes the bytes waiting on port into bytes (their count: at least one, 0 only when a
// raw replay is over, mon_raw_replay_over); serves a waiting key after every read
// attempt and sleeps in mon_idle_wait while the line is silent, as kiss_getc does for
// one byte.
size_t kiss_read(int port, std::span<uint8_t> bytes);
// Mode p: plays the file back when one is given (and returns), else starts the TNC and
// receives frames for the satellites of msats (sats.h) until the program ends, or
// returns when a raw replay is over.
void kiss_link_run(sat_profile& sat, int port, FILE* playback);
// Mode s: receives VLSI frames while quit_flag is off, and until a raw replay is over.
void vlsi_link_run(sat_profile& sat, int port);
// Plays the open archive file back record by record, stepping on keys that are no
// command; closes the file and returns at its end.
void play_archive(sat_profile& sat, FILE* file, int port);
