// The KISS/AX.25 link of mode p: de-framing of the KISS byte stream, the checks of the
// AX.25 header and of the packet, and the start of the TNC. The de-framer and the checks
// take bytes and answer; what a good packet holds goes to a packet_sink. Nothing here
// reads keys or draws: the receive loop that feeds the de-framer is above this floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/ax25_address.h"
#include "codec/kiss_codec.h"
#include "monitor/packets/packets.h"
#include "sat/sat_profile.h"

static_assert(KISS_FRAME_BUF == FRAME_BUF_SIZE, "the de-framer fills the frame buffer");
constexpr int AX25_MIN_FRAME = 18;      // addresses, control, PID and the two check bytes
constexpr int AX25_PACKET_OFFSET = 16;  // the information field after the header


// Where a de-framer stands between two bytes. A FEND is never data: the FEND that
// closed a frame is taken as the opening FEND of the next one (a TNC may send a single
// FEND between frames), and so is one after an escape or right after a frame cut at the
// bound. After a FEND the de-framer is at DF_OPEN; at start and after the rest of a frame
// cut at the bound began, at DF_HUNT.
enum kiss_deframe_stage : uint8_t {
    DF_HUNT,  // skipping bytes up to a FEND
    DF_OPEN,  // after a FEND: repeated FENDs are skipped
    DF_DATA,  // inside a frame
    DF_ESC,   // after FESC: the next byte is used up, a FEND drops the frame
    DF_FULL,  // the bound was reached: the frame ends with the next byte
};

// One de-framer's state, owned by its caller (one per port): where it stands and how
// many bytes of the frame under collection are in the caller's buffer. A new one
// (kiss_deframer{}) is at its start, skipping to a FEND. Several run side by side, each
// with its own buffer.
struct kiss_deframer {
    kiss_deframe_stage stage = DF_HUNT;
    int16_t stored = 0;  // bytes of the frame being collected
};

// Where the de-framer gets its bytes: returns the next byte, waiting as long as it takes.
using kiss_source = uint8_t (*)(void* ctx);

// Collects one KISS frame from next(ctx) into buffer (at least 276 bytes), df keeping
// its place between calls: bytes before the first FEND and repeated FENDs are skipped, escapes are undone (FESC TFEND gives
// FEND, FESC TFESC gives FESC, FESC before any other byte stores neither). A FEND is
// never data: the FEND that closes a frame also opens the next one, so single FENDs
// between frames lose nothing; a FEND after FESC ends the frame under collection, which
// is dropped and counted in stats (a frame, rejected as REJECT_ESCAPE), and opens the
// next. length gets the stored count (at most 275: a frame that reached the bound, which
// the receive path counts as too long; its rest is skipped up to the next FEND).
void kiss_deframe(kiss_deframer& df, kiss_source next, void* ctx, int16_t& length, uint8_t* buffer);
// The same de-framer fed a span at a time: takes bytes until a frame ends and returns
// how many it used; length gets the frame's stored count (as kiss_deframe) when one
// ended, -1 when all bytes were used and the frame goes on in the next span. The frame
// is collected in buffer across calls: give the same buffer until a frame ends.
size_t kiss_deframe_span(kiss_deframer& df, std::span<const uint8_t> bytes, int16_t& length,
                         uint8_t* buffer);
// Puts the TNC on port into KISS mode: a break, then "\rkiss on\rrestart\r".
void tnc_start(int port);

// Decodes a 7-byte address field into text ("TLM", "QUILL5-11", "BLANK" for six blanks).
void ax25_addr_text(const uint8_t* field, char* text);
// An address the header check wants: its usual form as a word and its text.
struct ax25_wanted {
    uint64_t form;
    char text[AX25_ADDR_TEXT];
};
// The addresses the header check wants of one satellite, built once from its profile and
// kept by whoever checks that satellite's frames.
struct ax25_filter {
    ax25_wanted destination;
    ax25_wanted source;
};
// Fills f with the addresses destination and source (texts as "QUILL5-11"). 0, or -1
// when a text is no address (f unchanged).
int ax25_filter_make(ax25_filter& f, const char* destination, const char* source);
// The filter of the profile's "o destination" and "o source".
ax25_filter ax25_filter_of(const sat_profile& sat);
// Whether the AX.25 frame (from its first address byte, n bytes) comes from the source
// address of f, by the header check's own test of the field; false for a frame too short
// to hold both addresses. Nothing else of the frame is looked at: the receive path uses it
// to tell which satellite's check a frame goes to.
bool ax25_source_is(const ax25_filter& f, const uint8_t* frame, int16_t n);
// Whether two filters want the same source address.
bool ax25_same_source(const ax25_filter& a, const ax25_filter& b);
// What ax25_header_check answers for a frame it lets through; else a REJECT_* reason.
constexpr int AX25_HEADER_GOOD = -1;
// AX25_HEADER_GOOD when the frame (from its first address byte, n bytes) is a UI frame
// from the source to the destination wanted, with protocol id 0xF0 and a good packet
// check; else why not: REJECT_SHORT, REJECT_FOREIGN or REJECT_CHECK.
int ax25_header_check(const ax25_filter& want, const uint8_t* frame, int16_t n);
// One step of the packet check (CRC-16/XMODEM) on its register; byte -1 resets it to 0.
// Returns the register after the step.
uint16_t pkt_crc_update(int byte);
// 1 when the check register ends at 0 after the n bytes (a packet and its check bytes).
int16_t pkt_crc_ok(const uint8_t* bytes, int n);

// Takes one de-framed frame (KISS command byte first, m bytes): when its header and check
// are good and its packet holds a whole time field, sets last_packet_time, archives the
// packet (with /a) and decodes it into sink. Returns 1 for a packet taken, 0 for a frame
// dropped. Counts the frame, and the packet or the reason of the drop, in stats.
// want: the satellite's addresses, as the header check takes them.
int kiss_take_frame(const ax25_filter& want, const uint8_t* frame, int16_t m, const packet_sink& sink);
