// The PC's graphics characters as the presenter shows them: the shades, box-drawing
// lines, corners and blocks of cell bytes 0xB0-0xDF (and 0xF8, 0xFE) in their Unicode
// forms for a UTF-8 terminal, or ASCII stand-ins for any other. A fixed table; no state.
#pragma once

// The Unicode form of cell byte ch, or 0 when ch is not a graphics character here.
wchar_t con_glyph_unicode(unsigned char ch);
// The ASCII stand-in of cell byte ch ('#' shades and blocks, '-' horizontal lines, '|'
// vertical lines, '+' corners and crossings), or 0 when ch has none.
char con_glyph_ascii(unsigned char ch);
