// The JSON text of a packet record, written straight into the caller's string: no
// document is built per record. Names from a configuration file need not be UTF-8: a byte
// that is not part of a whole sequence becomes U+FFFD, so every line is valid JSON.
#include "record/packet_record.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "monitor/core/dates.h"

namespace {

// The length of the whole UTF-8 sequence at s[0] (2-4), or 0 when it is not one:
// overlong forms, surrogates and code points past U+10FFFF are not.
size_t utf8_sequence(const unsigned char* s, size_t left)
{
    unsigned c = s[0];
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || left < n)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] >= 0x90))
        return 0;
    return n;
}

// The most bytes put_string writes for n bytes of text: six for a control character.
constexpr size_t string_room(size_t n)
{
    return 6 * n + 2;
}

// Writes text as a JSON string at p (string_room(text.size()) bytes free); the end.
char* put_string(char* p, std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    *p++ = '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
            i++;
            continue;
        }
        size_t len = c >= 0x80 ? utf8_sequence(s + i, n - i) : 0;
        if (len > 0) {
            std::memcpy(p, s + i, len);
            p += len;
            i += len;
            continue;
        }
        i++;
        *p++ = '\\';
        switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            if (c < 0x20) {
                std::memcpy(p, "u00", 3);
                p[3] = HEX[c >> 4];
                p[4] = HEX[c & 15];
                p += 5;
            } else {
                // Not part of a whole sequence: U+FFFD in place of the backslash.
                std::memcpy(p - 1, "\xEF\xBF\xBD", 3);
                p += 2;
            }
        }
    }
    *p++ = '"';
    return p;
}

template <size_t N>
char* put(char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char* put_value(char* p, char* end, double v)
{
    if (!std::isfinite(v))
        return put(p, "null");
    return std::to_chars(p, end, v).ptr;
}

}  // namespace

void rec_json_string(std::string& out, std::string_view text)
{
    size_t at = out.size();
    out.resize(at + string_room(text.size()));
    char* end = put_string(out.data() + at, text);
    out.resize(static_cast<size_t>(end - out.data()));
}

void rec_json_value(std::string& out, double v)
{
    char text[32];
    out.append(text, put_value(text, text + sizeof text, v));
}

void rec_packet_json(std::string& out, const rec_packet& p, const rec_ident& id,
                     std::string_view more)
{
    const sat_profile& sat = *p.sat;
    char time[DATE_ISO_LEN + 1];
    date_iso_text(time, p.time);
    out += "{\"time\":\"";
    out.append(time, DATE_ISO_LEN);
    out += "\",\"satellite\":";
    rec_json_string(out, id.satellite);
    out += ",\"config\":";
    rec_json_string(out, id.config);
    out += ",\"samples\":[";
    // Each sample and each bit is made in a buffer of its own and appended whole.
    // The numbers are written with end short of the buffer's end by more than the
    // longest fixed text after a number, so no text can pass the buffer even in theory.
    char item[80 + string_room(sizeof status_bit::name) + string_room(sizeof status_bit::text0) +
              string_room(sizeof tlm_channel::name) + string_room(sizeof tlm_channel::units)];
    char* const end = item + sizeof item - 16;
    for (int i = 0; i < p.count; i++) {
        const rec_sample& s = p.samples[i];
        const tlm_channel& ch = sat.chan[s.chan];
        bool analog = ch.type == CHAN_ANALOG;
        char* q = item;
        if (i > 0)
            *q++ = ',';
        q = put(q, "{\"channel\":");
        q = std::to_chars(q, end, s.chan).ptr;
        q = put_string(put(q, ",\"name\":"), ch.name);
        q = std::to_chars(put(q, ",\"raw\":"), end, s.raw).ptr;
        q = put(q, ",\"value\":");
        q = analog ? put_value(q, end, s.value) : put(q, "null");
        q = put_string(put(q, ",\"units\":"), analog ? ch.units : "");
        q = put(q, ",\"limit\":\"");
        std::string_view limit = rec_limit_text(s.limit);
        std::memcpy(q, limit.data(), limit.size());
        q = put(q + limit.size(), "\"}");
        out.append(item, q);
    }
    out += "],\"bits\":[";
    // Every defined bit of every status-word sample, in the order of the samples: two
    // bits of one name (in two words, or twice in one) stay two entries.
    bool first = true;
    for (int i = 0; i < p.count; i++) {
        const rec_sample& s = p.samples[i];
        if (sat.chan[s.chan].type != CHAN_STATUS)
            continue;
        rec_each_bit(sat, s.chan, [&](int k) {
            const status_bit& b = sat.bits[k];
            char* q = item;
            if (!first)
                *q++ = ',';
            first = false;
            q = std::to_chars(put(q, "{\"channel\":"), end, s.chan).ptr;
            q = std::to_chars(put(q, ",\"bit\":"), end, k).ptr;
            q = put_string(put(q, ",\"name\":"), b.name);
            q = put_string(put(q, ",\"state\":"), rec_bit_state(k, s.raw) ? b.text1 : b.text0);
            *q++ = '}';
            out.append(item, q);
        });
    }
    out += ']';
    if (!more.empty()) {
        out += ',';
        out += more;
    }
    out += '}';
}
