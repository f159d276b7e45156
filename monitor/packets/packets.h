// Standard packets and archive files: decoding packets into samples, appending packets
// to dated archive files, packing VLSI samples into packets. Nothing here draws or reads
// keys: what a decoder finds goes to the packet_sink it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "sat/sat_profile.h"

constexpr int ARCHIVE_GAP = 900;          // seconds between packets that start a new file
constexpr int VLSI_PACKET_SIZE = 768;
constexpr int FRAME_BUF_SIZE = 276;

// The frame being received by the KISS link; playback reads its records into it too.
extern uint8_t frame_buf[FRAME_BUF_SIZE];

// Where a decoder hands what it found, instead of calling the page code.
struct packet_sink {
    void* ctx;
    void (*time)(void* ctx, int32_t t);               // the packet's time; may be null
    void (*sample)(void* ctx, int chan, int16_t raw); // one sample entry; may be null
    // The sample entries a run at a time, in order (a packet's in one run unless it has
    // more than SAMPLE_RUN words); when set, taken instead of sample.
    void (*samples)(void* ctx, std::span<const chan_sample> run);
    // The satellite the packets are of: its archive names, its channel kinds (VLSI
    // values); may be null where nothing of the satellite is needed (no archiving).
    sat_profile* sat;
};
constexpr int SAMPLE_RUN = 128;

// The 32-bit little-endian time field of a standard packet (at least 4 bytes).
int32_t std_packet_time(const uint8_t* packet);
// Decodes a standard packet (len bytes) into the sink: its time, then every sample
// entry by the entry-word rules (type 0 sample and next channel, 1 sample, 2 set channel,
// 3-15 nothing), starting at channel 0. Draws nothing. A packet shorter than its time
// field, or a sink that takes nothing, gives nothing.
void decode_std_packet(const uint8_t* packet, int16_t len, const packet_sink& sink);
// How many packets decode_std_packet has decoded in this process (exact while one thread
// decodes at a time).
uint64_t std_decode_count();
// One archive writer: the file its records go to and its name, the folder (a prefix
// ending in '/', or empty) and extension its file names are made of, the time of the
// last record and whether it is failing. Whoever writes archives owns one: the monitor
// one per satellite of mode p (monitor/app/sats.h) and the station's for mode s
// (archive_station), the hub's export its own. A new writer opens a file
// with its first record. Not copied while a file is open.
struct archive_writer {
    FILE* file = nullptr;
    const char* folder = "";  // kept by the owner for as long as the writer is used
    const char* ext = "tp";   // likewise: the satellite's "o archive"
    char path[260 + 256 + 16] = "";  // the file opened last (or whose open failed)
    char why[260 + 256 + 16 + 64] = "";  // path and the system's reason of the last failure
    int32_t last_archived = 0;
    bool started = false;  // a file was opened at all
    bool failing = false;  // the last record could not be written (or its file not opened)
};
// Appends one record (16-bit length, packet) to w's file chosen by time, whole in one
// write or not at all (a full or failing disk never stops the caller); counts it in stats.
void archive_write(archive_writer& w, const uint8_t* packet, int16_t len, int32_t time);
// Closes w's file, if open; its times are kept.
void archive_close(archive_writer& w);
// The station's writer, which mode s (VLSI packets) and kiss_take_frame given a sink with
// a satellite archive through; the KISS receive loop archives through each satellite's own.
archive_writer& archive_station();
// Appends one record to the station's writer, its names from mon.archive_prefix and the
// satellite's extension.
void archive_packet(const sat_profile& sat, const uint8_t* packet, int16_t len, int32_t time);
// 1 while the last record of the station's writer failed (its file not opened or not
// written), 0 once one is written again (and at start).
int archive_write_failing();
// While archive_write_failing: the file and the system's reason, as in
// "/var/sat/126122021.5tp: No such file or directory"; empty otherwise.
const char* archive_error();
// Adds one VLSI sample (channel 0-127, value 0-4095) to the packet being built;
// archives the packet before when the channel closes it.
void vlsi_packet_add(const sat_profile& sat, int chan, int value);

// The path of the archive file that a packet of this time starts: the folder (the data
// directory's prefix, mon.archive_prefix, for the station), YYMMDDHH of the UTC hour, the
// extension. Returns the length, or -1 if it does not fit.
int archive_file_name(char* path, int size, const char* folder, const char* ext, int32_t time);
int archive_file_name(char* path, int size, const sat_profile& sat, int32_t time);
// Forgets the station writer's last archived time and the packet being built, as at
// program start (the archive file itself is left alone). For tests.
void archive_reset();
