// The key decoder of the keyboard: turns the bytes a terminal sends into the PC's key
// codes (a character, or 0 then a scan code). A pure function over a state record, the
// bytes and the clock: it reads no input, looks at no terminal and keeps nothing of its
// own; the keyboard reads the bytes and the terminal's key table and feeds it.
#pragma once

#include <array>
#include <chrono>
#include <span>

using key_clock = std::chrono::steady_clock;

// How long an Escape waits for the rest of a key sequence before it counts as the
// Escape key alone. Terminals send a sequence in one write, so this only needs to cover
// a slow link (a remote login); a person does not notice it.
constexpr auto KEY_ESC_DELAY = std::chrono::milliseconds(50);
// A key that has only the 0 and no scan code (PgDn: its scan code 81 would read as 'Q').
constexpr int KEY_NO_SCAN_CODE = -1;
// The most bytes of an unfinished key sequence the decoder holds.
constexpr int KEY_PENDING_MAX = 32;

// One key of the terminal: the bytes it sends (starting with Escape) and its scan code.
struct key_seq {
    char bytes[16];
    int len;
    int scan_code;  // PC scan code, or KEY_NO_SCAN_CODE
};

// The key sequences of one terminal, as its description gives them.
struct key_table {
    std::array<key_seq, 20> seqs{};
    int count = 0;
};

// What the decoder carries from one call to the next: the bytes of a key sequence not
// yet complete, and when the last bytes came.
struct key_decoder {
    std::array<unsigned char, KEY_PENDING_MAX> pend{};
    int npend = 0;
    key_clock::time_point pend_since{};
};

// Takes bytes (at most key_room(state) of them; any beyond are dropped) received at
// now, and writes the key codes that can be decoded by now to keys, oldest first;
// returns how many. A byte other than Escape is one key; a known sequence gives 0 and
// its scan code (0 alone for KEY_NO_SCAN_CODE); Escape alone gives 27 once
// KEY_ESC_DELAY has passed since the last bytes with nothing after it; an unknown
// control sequence (Escape, '[' or 'O', parameters, a final byte) is dropped whole.
// What may still grow into a key stays in state. Stops while fewer than two codes fit
// in keys, so a two-code key is never split. No I/O.
int key_decode(key_decoder& state, const key_table& table,
               std::span<const unsigned char> bytes, key_clock::time_point now,
               std::span<int> keys);

// How many more bytes state can take.
inline int key_room(const key_decoder& state)
{
    return KEY_PENDING_MAX - state.npend;
}

// When the bytes held in state count as complete (Escape alone, an unfinished
// sequence), if no more come; meaningful only while state.npend > 0.
inline key_clock::time_point key_deadline(const key_decoder& state)
{
    return state.pend_since + KEY_ESC_DELAY;
}
