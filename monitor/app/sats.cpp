// The monitor's satellites and the receive path's step from a frame to its satellite.
#include "monitor/app/sats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "monitor/app/listeners.h"
#include "monitor/app/loops.h"
#include "monitor/app/monitor.h"
#include "monitor/core/messages.h"
#include "monitor/display/views.h"

mon_sat_list msats;

std::string msat_label(int satnum)
{
    char text[16];
    std::snprintf(text, sizeof text, "%s-%2d", satnum >= 10 ? "HERON" : "Quill", satnum);
    return text;
}

mon_sat* msat_add(sat_profile& prof, const char* config)
{
    if (msats.count >= MSAT_MAX)
        return nullptr;
    mon_sat* s = new mon_sat;
    s->prof = &prof;
    s->config = config;
    s->label = msat_label(prof.satnum);
    s->own = {rec_satellite_name(prof.satnum), config};
    s->want = ax25_filter_of(prof);
    s->folder = mon.archive_prefix;
    msats.sat[msats.count++] = s;
    return s;
}

void msat_clear()
{
    for (int i = 0; i < msats.count; i++)
        delete msats.sat[i];
    msats = mon_sat_list{};
}

int msat_same_source(int& a, int& b)
{
    for (a = 0; a < msats.count; a++)
        for (b = a + 1; b < msats.count; b++)
            if (ax25_same_source(msats.sat[a]->want, msats.sat[b]->want))
                return 0;
    return -1;
}

int msat_set_folders(std::string& why)
{
    int status = 0;
    for (int i = 0; i < msats.count; i++) {
        mon_sat& s = *msats.sat[i];
        s.folder = mon.archive_prefix;
        if (!msat_several())
            continue;
        s.folder += s.config + "/";
        // The folder is made for the archives and the dump; one that is there is used
        // as it is, whatever made it.
        const std::string dir = s.folder.substr(0, s.folder.size() - 1);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST && status == 0) {
            why = dir + ": " + std::strerror(errno);
            status = -1;
        }
    }
    return status;
}

void msat_show(int i)
{
    if (i < 0 || i >= msats.count)
        return;
    mon_sat& s = *msats.sat[i];
    msats.shown = i;
    views.sat = s.prof;
    mon.last_packet_time = s.last_packet_time;
    if (!msat_several())
        return;
    views.sat_counts = &s.counts;
    views.sat_label = s.label.c_str();
    views.sat_config = s.config.c_str();
    views.sat_folder = s.folder.c_str();
}

mon_sat& msat_of_frame(const uint8_t* frame, int16_t m)
{
    if (msats.count > 1) {
        const uint8_t* ax25 = frame + 1;
        const int16_t n = static_cast<int16_t>(m - 1);
        for (int i = 0; i < msats.count; i++)
            if (ax25_source_is(msats.sat[i]->want, ax25, n))
                return *msats.sat[i];
    }
    return *msats.sat[0];
}

namespace {

// A packet of a satellite that is not shown, on row 25: its name and the packet's time
// of day (UTC: the time field counts seconds since 1970, unsigned, and a day has 86,400
// of them), written by hand as it runs for every such packet.
void tell_other(const mon_sat& s, int32_t time)
{
    const uint32_t day = static_cast<uint32_t>(time) % 86400u;
    const uint32_t part[3] = {day / 3600u, day / 60u % 60u, day % 60u};
    char text[MSG_TEXT_SIZE];
    const size_t n = std::min(s.label.size(), sizeof text - 10);
    std::memcpy(text, s.label.data(), n);
    char* p = text + n;
    for (int i = 0; i < 3; i++) {
        *p++ = i == 0 ? ' ' : ':';
        *p++ = static_cast<char>('0' + part[i] / 10);
        *p++ = static_cast<char>('0' + part[i] % 10);
    }
    *p = '\0';
    mon_tell(text, MSG_NOW);
}

// The sink that kiss_take_frame is given: it only checks; the packet is taken below.
constexpr packet_sink CHECK_ONLY = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

int msat_take_frame(const uint8_t* frame, int16_t m)
{
    mon_sat& s = msat_of_frame(frame, m);
    if (kiss_take_frame(s.want, frame, m, CHECK_ONLY) == 0)
        return 0;
    // kiss_take_frame accepts only frames of a whole header, check and time field.
    const uint8_t* ax25 = frame + 1;
    const int16_t n = static_cast<int16_t>(m - 1);
    const uint8_t* packet = ax25 + AX25_PACKET_OFFSET;
    const int16_t len = static_cast<int16_t>(n - AX25_MIN_FRAME);
    const int32_t time = mon.last_packet_time;
    const bool shown = &s == msats.sat[msats.shown];
    s.last_packet_time = time;
    // The heading shows the shown satellite's last packet.
    if (!shown)
        mon.last_packet_time = msats.sat[msats.shown]->last_packet_time;
    s.counts.packets++;
    s.counts.last_accepted = stats.last_accepted;
    if (mon.archiving) {
        archive_writer& w = s.writer;
        w.folder = s.folder.c_str();
        w.ext = s.prof->archive;
        archive_write(w, packet, len, time);
        (w.failing ? s.counts.archive_failed : s.counts.archive_written)++;
    }
    // Decoded once: into the one decoded packet when a listener takes packets, which the
    // screen then stores from too; else straight into the screen's store.
    if (mon_packets_wanted()) {
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const rec_decoded_ptr d =
            rec_decode_accepted(*s.prof, ax25, n, packet, len, time, ms, s.ident);
        if (d != nullptr) {
            page_store_decoded(*s.prof, d->record, time, shown);
            mon_packet_accepted(d);
        }
    } else if (shown) {
        decode_std_packet(packet, len, page_sink(*s.prof));
    } else {
        decode_std_packet(packet, len, page_sink_unshown(*s.prof));
    }
    if (!shown)
        tell_other(s, time);
    return 1;
}

bool msat_archive_failing()
{
    for (int i = 0; i < msats.count; i++)
        if (msats.sat[i]->writer.failing)
            return true;
    // Mode s archives through the station's writer.
    return archive_write_failing() != 0;
}

const char* msat_archive_error()
{
    for (int i = 0; i < msats.count; i++)
        if (msats.sat[i]->writer.failing)
            return msats.sat[i]->writer.why;
    return archive_error();
}
