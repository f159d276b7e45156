// The state of the station's outputs (the MQTT publisher, the SiDS upload, the alert
// posts) as the statistics page, the web view and the station alerts show it: a fixed
// table that each output fills from its own threads and anyone reads. Nothing here
// connects, prints or reads a clock: the caller gives the time (seconds since 1970).
#pragma once

#include <cstdint>
#include <string>

constexpr int OUT_MAX = 8;          // outputs in the table
constexpr int OUT_TEXT_SIZE = 160;  // a name, target or error text, its terminating 0 included

// One output as it stands now.
struct out_state {
    char name[24];               // what it is: "MQTT", "SiDS upload", "alert posts"
    char key[16];                // the same for machines: "mqtt", "sids", "alert_url"
    char target[OUT_TEXT_SIZE];  // where to: "127.0.0.1:1883", a URL without its user-info
    bool connected;              // its last attempt got through (false before the first)
    bool refused;                // the peer refused it for good (credentials, certificate)
    int64_t down_since;          // when the present spell without connection began; 0 when
                                 // up or not tried yet
    uint64_t queued;             // items waiting now
    char error[OUT_TEXT_SIZE];   // the last error, "" before any
    int64_t error_time;          // when it came; 0 before any
    int64_t success_time;        // the last delivery or connection; 0 before any
};

// Adds an output with nothing delivered, down since down_since (a connection being made
// since then), or with 0 not tried yet; its index, or -1 when the table is full.
int out_add(const char* name, const char* key, const char* target, int64_t down_since);
// The output got through at now (a connection made, a post answered).
void out_up(int id, int64_t now);
// The output failed at now with error (one line); refused says the peer will not take
// it until something is mended. The spell down starts at the first failure after an up.
void out_down(int id, const char* error, bool refused, int64_t now);
// The number of items waiting now.
void out_queue(int id, uint64_t queued);
// How many outputs there are, and a copy of the i-th (0 <= i < count).
int out_count();
out_state out_get(int i);
// The device the receive port opened ("/dev/ttyS0", "tcp:host:4001"), set once it is
// set up, for the outputs that show it (the web view); "" before.
void out_set_device(const char* device);
std::string out_device();
// Empties the table and the device, as at program start (the end of a run and tests).
void out_reset();
