// SiDS upload of a station: every accepted telemetry frame is posted, form-urlencoded, to
// a telemetry collection server. A background thread first writes each frame as one small
// file to a queue folder in the data directory, then posts the files in order and removes
// each after a 2xx answer, so frames outlive a server, a network or a monitor that is away.
// A post that fails is retried after the waits of net_post's back-off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/orb_queue.h"
#include "base/orb_report.h"
#include "record/packet_record.h"

constexpr size_t SIDS_QUEUE_MAX = 100000; // frames waiting on disk at most; newer ones are dropped
constexpr size_t SIDS_HANDOFF = 64;       // frames handed to the thread and not yet on disk

struct sids_station {
    std::string url;       // http:// or https://
    std::string callsign;
    double latitude;       // degrees, north positive
    double longitude;      // degrees, east positive
    int32_t norad;         // the satellite's catalogue number
    // A station of several satellites: each packet is uploaded with the number of its
    // own satellite, found by its configuration's name (d->sat->config); a packet of a
    // satellite not listed here, or a frame without a packet, with norad. Empty: norad
    // for every frame.
    struct sat_number {
        std::string config;
        int32_t norad;
    };
    std::vector<sat_number> norads = {};
};

struct sids_counts {
    uint64_t queued;     // frames written to the queue folder in this run
    uint64_t delivered;  // frames answered with 2xx
    uint64_t refused;    // frames answered with another 4xx (dropped, logged)
    uint64_t lost;       // frames that could not be queued (full queue or disk, or the
                         // thread SIDS_HANDOFF frames behind)
};

// The form body of one frame (n bytes) received at ms milliseconds since 1970: noradID,
// source, timestamp, frame, locator, longitude, latitude, version, in that order.
// norad: the satellite's number (0: st.norad).
std::string sids_form(const sids_station& st, const uint8_t* frame, int n, int64_t ms,
                      int32_t norad = 0);
// A hemisphere value: degrees with four decimals and its letter (pos or neg by the sign),
// as "4.3211W".
std::string sids_degrees(double v, char pos, char neg);
// Starts the uploader with the queue folder <dir>sids-queue and the log <dir>sids.log
// (dir: the data directory's ready prefix); frames a former run left there go first.
// 0, or -1 with report set.
int sids_start(const sids_station& st, const std::string& dir, orb_report* report);
// Hands one accepted AX.25 frame (n bytes, without the KISS framing) with the present
// time to the uploader thread, which writes its queue file before it tries any post.
// Copies the frame and wakes the thread; never touches the disk or the network, never
// waits for either. A frame that finds SIDS_HANDOFF frames still to be written is lost.
void sids_frame(const uint8_t* frame, int16_t n);
// The same for an accepted packet, decoded and shared with the other outputs: its frame
// and the time it was received are uploaded.
void sids_packet(const rec_decoded_ptr& d);
// The frames' hand-off to the thread: taken, refused when full, not yet on disk.
oq_counts sids_queue();
// Stops the thread (an upload under way is given up; its file stays queued) after it
// has written the frames handed over.
void sids_stop();
sids_counts sids_figures();
