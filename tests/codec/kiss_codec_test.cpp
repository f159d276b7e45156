// The KISS framing: escaping and the de-framer's undoing of it on tables of byte
// strings, and the two kept as a pair on every byte value.
#include "codec/kiss_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Allows two output bytes for each input byte, the worst case in which all of them need escaping,
// then cuts the buffer to the length that kiss_escape returns.
bytes escape(const bytes& in)
{
    bytes out(2 * in.size());
    out.resize(kiss_escape(in, out.data()));
    return out;
}

// The bytes kiss_unescape stores, or {0xBA, 0xD0} for a frame it drops as a bad escape.
bytes unescape(const bytes& in)
{
    bytes out(in.size());
    const size_t n = kiss_unescape(in, out.data());
    if (n == KISS_BAD_ESCAPE)
        return {0xBA, 0xD0};
    out.resize(n);
    return out;
}

// 0xDC and 0xDD have a meaning only behind 0xDB, so on their own they pass unchanged.
TEST(KissCodec, Escape)
{
    struct {
        const char* name;
        bytes in, out;
    } cases[] = {
        {"nothing", {}, {}},
        {"plain bytes", {0x00, 0x41, 0xDC, 0xDD, 0xFF}, {0x00, 0x41, 0xDC, 0xDD, 0xFF}},
        {"FEND", {0xC0}, {0xDB, 0xDC}},
        {"FESC", {0xDB}, {0xDB, 0xDD}},
        {"both among others", {0x01, 0xC0, 0xDB, 0xC0, 0x02}, {0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape(c.in), c.out);
    }
    EXPECT_EQ(kiss_escaped_max(KISS_FRAME_BUF), 554u);
}

TEST(KissCodec, UnescapeByTheDeframersRule)
{
    struct {
        const char* name;
        bytes in, out;
    } cases[] = {
        {"nothing", {}, {}},
        {"plain bytes", {0x41, 0xDC, 0xDD}, {0x41, 0xDC, 0xDD}},
        {"FESC TFEND and FESC TFESC", {0xDB, 0xDC, 0x41, 0xDB, 0xDD}, {0xC0, 0x41, 0xDB}},
        {"FESC before another byte stores neither", {0x41, 0xDB, 0x42, 0x43}, {0x41, 0x43}},
        {"FESC FESC: the second is used up", {0xDB, 0xDB, 0xDC}, {0xDC}},
        {"a FESC at the end: the frame is dropped", {0x41, 0xDB}, {0xBA, 0xD0}},
        {"FESC FESC at the end: the second is used up", {0x41, 0xDB, 0xDB}, {0x41}},
        {"a FEND after FESC: the frame is dropped", {0x41, 0xDB, 0xC0, 0x42}, {0xBA, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unescape(c.in), c.out);
    }
    bytes all;
    for (int b = 0; b < 256; b++)
        all.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(unescape(escape(all)), all);
}

}  // namespace
