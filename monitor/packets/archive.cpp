// Archive files: records of a 16-bit length and a standard packet, appended to a file
// named after the UTC hour of the first packet of a pass; and standard packets built
// from the samples of the VLSI stream.
#include "monitor/packets/packets.h"

#include "codec/archive_format.h"
#include "monitor/core/files.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

// The station's writer.
static archive_writer station;

// The VLSI builder's state: the packet being built, its length (time field included) and
// the channel that could follow the last sample without a set-channel word. One, as the
// direct stream is one satellite's.
constexpr int NO_PACKET_YET = 999;
struct vlsi_builder {
    uint8_t packet[VLSI_PACKET_SIZE];
    int len = 0;
    int next_chan = NO_PACKET_YET;
};
static vlsi_builder vb;

void archive_reset()
{
    station.last_archived = 0;
    station.started = false;
    station.failing = false;
    station.path[0] = '\0';
    station.why[0] = '\0';
    vb.len = 0;
    vb.next_chan = NO_PACKET_YET;
}

archive_writer& archive_station()
{
    return station;
}

int archive_file_name(char* path, int size, const char* folder, const char* ext, int32_t time)
{
    // The packet's time field is unsigned: times past 2038 are named by their own date.
    // Times before 1980 are broken down by gmtime like any other (1970 gives 70010100).
    time_t t = static_cast<time_t>(static_cast<uint32_t>(time));
    struct tm tm;
    if (gmtime_r(&t, &tm) == nullptr)
        return -1;

    const char* dot = ext[0] == '.' ? "" : ".";
    int n = std::snprintf(path, static_cast<size_t>(size), "%s%02d%02d%02d%02d%s%s", folder,
                          tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, dot, ext);
    return n < 0 || n >= size ? -1 : n;
}

int archive_file_name(char* path, int size, const sat_profile& sat, int32_t time)
{
    return archive_file_name(path, size, mon.archive_prefix, sat.archive, time);
}

void archive_close(archive_writer& w)
{
    if (w.file != nullptr) {
        std::fclose(w.file);
        w.file = nullptr;
    }
}

void archive_write(archive_writer& w, const uint8_t* packet, int16_t len, int32_t time)
{
    if (len < 0)
        return;
    // The difference is taken on 32 bits as a signed number: a time that went back
    // never starts a file.
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(w.last_archived));
    // The first packet of a run opens a file whatever its time; after that only a gap of
    // more than 900 seconds does. (From a last time of 0 alone, a satellite clock that
    // reads 900 s or less would never be archived.) When an open fails, the last archived
    // time stays, so the next packet tries again by the same rule.
    if (!w.started || d > ARCHIVE_GAP) {
        archive_close(w);
        errno = ENAMETOOLONG;
        if (archive_file_name(w.path, sizeof w.path, w.folder, w.ext, time) > 0)
            w.file = std::fopen(w.path, "ab");
        if (w.file != nullptr)
            w.started = true;
        else
            std::snprintf(w.why, sizeof w.why, "%s: %s", w.path, std::strerror(errno));
    }
    if (w.file == nullptr) {
        w.failing = true;
        stats.archive_failed++;
        return;
    }
    // Each record goes to the system at once and whole, in one write to the file opened
    // for appending: a crash or Ctrl-C loses no packet received, and a full disk leaves
    // no part of one. A record that failed is lost; the next packet tries again.
    std::array<uint8_t, ARC_LEN_SIZE + INT16_MAX> record;
    const size_t size = arc_encode(std::span<const uint8_t>(packet, static_cast<size_t>(len)), record);
    w.failing = file_append_whole(fileno(w.file), record.data(), size) != 0;
    if (w.failing)
        std::snprintf(w.why, sizeof w.why, "%s: %s", w.path, std::strerror(errno));
    (w.failing ? stats.archive_failed : stats.archive_written)++;
    w.last_archived = time;
}

void archive_packet(const sat_profile& sat, const uint8_t* packet, int16_t len, int32_t time)
{
    station.folder = mon.archive_prefix;
    station.ext = sat.archive;
    archive_write(station, packet, len, time);
}

int archive_write_failing()
{
    return station.failing ? 1 : 0;
}

const char* archive_error()
{
    return station.failing ? station.why : "";
}

// Appends one 16-bit little-endian word to the packet being built.
static void vlsi_put_word(unsigned word)
{
    vb.packet[vb.len] = static_cast<uint8_t>(word & 0xFF);
    vb.packet[vb.len + 1] = static_cast<uint8_t>(word >> 8);
    vb.len += 2;
}

void vlsi_packet_add(const sat_profile& sat, int chan, int value)
{
    // The link gives channels 0-127; anything else could not be named by a set-channel
    // word and could run the packet past its buffer.
    if (chan < 0 || chan > 127)
        return;
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (chan < vb.next_chan) {
        if (vb.next_chan != NO_PACKET_YET)
            archive_packet(sat, vb.packet, static_cast<int16_t>(vb.len), now);
        uint32_t t = static_cast<uint32_t>(now);
        for (int i = 0; i < 4; i++)
            vb.packet[i] = static_cast<uint8_t>(t >> (8 * i));
        vb.len = 4;
    }
    if (chan != vb.next_chan)
        vlsi_put_word(0x2000u | static_cast<unsigned>(chan));
    vlsi_put_word(static_cast<unsigned>(value) & 0x0FFF);
    vb.next_chan = chan + 1;
}
