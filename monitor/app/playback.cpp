// Archive playback: the records of an archive file shown one at a time, as if each
// packet had just been received; a key that is no command steps to the next record.
#include "monitor/app/loops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/archive_format.h"
#include "monitor/app/monitor.h"
#include "monitor/app/views.h"
#include "monitor/core/settings.h"
#include "monitor/display/pages.h"

namespace {

// The file is read in blocks straight from its descriptor (its stream has buffered
// nothing of it). A read gives what is there, so a record that is still being written
// to a pipe is shown as soon as it is whole; the end of the file or a failing read ends
// the playback. A stream without a descriptor (one in memory) is read in blocks through
// stdio.
constexpr size_t BLOCK_SIZE = 64 * 1024;

struct play_input {
    FILE* file;
    int fd;          // the file's descriptor, -1 when it has none
    uint8_t* block;  // BLOCK_SIZE bytes
    size_t start;    // the bytes not yet taken are block[start, end)
    size_t end;
    bool ended;      // no more bytes will come
};

// Reads until at least n bytes (n <= BLOCK_SIZE) wait in the block unless the file ends
// first. Returns whether they do.
[[gnu::noinline]] bool read_bytes(play_input& in, size_t n)
{
    while (in.end - in.start < n) {
        if (in.ended)
            return false;
        if (in.start > 0) {
            std::memmove(in.block, in.block + in.start, in.end - in.start);
            in.end -= in.start;
            in.start = 0;
        }
        const ssize_t got =
            in.fd >= 0 ? read(in.fd, in.block + in.end, BLOCK_SIZE - in.end)
                       : static_cast<ssize_t>(std::fread(in.block + in.end, 1, BLOCK_SIZE - in.end, in.file));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            in.ended = true;
        else
            in.end += static_cast<size_t>(got);
    }
    return true;
}

// Makes at least n bytes wait in the block unless the file ends first; the block holds
// them most of the time, and reading is out of line.
inline bool have_bytes(play_input& in, size_t n)
{
    return in.end - in.start >= n || read_bytes(in, n);
}

}  // namespace

void play_archive(sat_profile& sat, FILE* file, int port)
{
    const packet_sink sink = page_sink(sat);
    static uint8_t block[BLOCK_SIZE];
    play_input in{file, fileno(file), block, 0, 0, false};
    static_assert(ARC_RECORD_MAX == FRAME_BUF_SIZE, "a record is what the frame buffer holds");
    static_assert(ARC_LEN_SIZE + FRAME_BUF_SIZE <= BLOCK_SIZE, "a whole record fits in the block");
    for (;;) {
        if (!have_bytes(in, ARC_LEN_SIZE))
            break;
        arc_record rec;
        arc_status status = arc_parse(std::span(block + in.start, in.end - in.start), rec);
        // A record longer than the frame buffer cannot be held (the monitor never writes
        // one): the playback ends there, without showing any part of it.
        if (status == ARC_TOO_LONG)
            break;
        if (!have_bytes(in, rec.size))
            break;
        if (status == ARC_NEED_MORE)
            status = arc_parse(std::span(block + in.start, in.end - in.start), rec);
        std::memcpy(frame_buf, block + in.start + ARC_LEN_SIZE, rec.length);
        in.start += rec.size;
        // A record without a whole time field holds no sample either: skipped.
        if (status == ARC_TOO_SHORT)
            continue;
        const size_t len = rec.length;
        mon.last_packet_time = std_packet_time(frame_buf);
        // The page sink's time, and its samples a packet at a time.
        decode_std_packet(frame_buf, static_cast<int16_t>(len), sink);
        view_tick(port, true);
        // Commands keep this record on the screen; any other key steps on.
        // Keys from a file that has ended: no key will come, so the wait ends as if a
        // blank had been pressed and the playback runs to the end.
        while (mon_wait_for_key() && dispatch_key(port) != 0) {
        }
    }
    std::fclose(file);
}
