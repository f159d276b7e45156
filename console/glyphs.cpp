// The glyph table of the PC's graphics characters.
#include "console/glyphs.h"

#include <array>

namespace {

struct glyph_entry {
    wchar_t unicode;
    char ascii;
};

// Cell bytes 0xB0-0xDF in order.
constexpr std::array<glyph_entry, 48> GRAPHICS = {{
    {L'\u2591', '#'}, {L'\u2592', '#'}, {L'\u2593', '#'}, {L'\u2502', '|'},  // B0-B3
    {L'\u2524', '+'}, {L'\u2561', '+'}, {L'\u2562', '+'}, {L'\u2556', '+'},  // B4-B7
    {L'\u2555', '+'}, {L'\u2563', '+'}, {L'\u2551', '|'}, {L'\u2557', '+'},  // B8-BB
    {L'\u255D', '+'}, {L'\u255C', '+'}, {L'\u255B', '+'}, {L'\u2510', '+'},  // BC-BF
    {L'\u2514', '+'}, {L'\u2534', '+'}, {L'\u252C', '+'}, {L'\u251C', '+'},  // C0-C3
    {L'\u2500', '-'}, {L'\u253C', '+'}, {L'\u255E', '+'}, {L'\u255F', '+'},  // C4-C7
    {L'\u255A', '+'}, {L'\u2554', '+'}, {L'\u2569', '+'}, {L'\u2566', '+'},  // C8-CB
    {L'\u2560', '+'}, {L'\u2550', '-'}, {L'\u256C', '+'}, {L'\u2567', '+'},  // CC-CF
    {L'\u2568', '+'}, {L'\u2564', '+'}, {L'\u2565', '+'}, {L'\u2559', '+'},  // D0-D3
    {L'\u2558', '+'}, {L'\u2552', '+'}, {L'\u2553', '+'}, {L'\u256B', '+'},  // D4-D7
    {L'\u256A', '+'}, {L'\u2518', '+'}, {L'\u250C', '+'}, {L'\u2588', '#'},  // D8-DB
    {L'\u2584', '#'}, {L'\u258C', '#'}, {L'\u2590', '#'}, {L'\u2580', '#'},  // DC-DF
}};

}  // namespace

wchar_t con_glyph_unicode(unsigned char ch)
{
    if (ch >= 0xB0 && ch <= 0xDF)
        return GRAPHICS[ch - 0xB0].unicode;
    if (ch == 0xF8)
        return L'\u00B0';  // degree sign, as in units texts
    if (ch == 0xFE)
        return L'\u25A0';  // small square
    return 0;
}

char con_glyph_ascii(unsigned char ch)
{
    if (ch >= 0xB0 && ch <= 0xDF)
        return GRAPHICS[ch - 0xB0].ascii;
    if (ch == 0xFE)
        return '#';
    return 0;
}
