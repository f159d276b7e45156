// The JSON text of orbexport's records, written straight into the output buffer: no
// document is built per record. Names from a configuration file need not be UTF-8: a byte
// that is not part of a whole sequence becomes U+FFFD, so every line is valid JSON.
#include <charconv>
#include <cmath>

#include "exporter/export.h"

namespace {

// The length of the whole UTF-8 sequence at s[0] (2-4), or 0 when it is not one:
// overlong forms, surrogates and code points past U+10FFFF are not.
size_t utf8_sequence(const unsigned char* s, size_t left)
{
    unsigned c = s[0];
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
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

}  // namespace

void exp_json_string(std::string& out, std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t plain = 0;  // start of the run of bytes copied as they are
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            i++;
            continue;
        }
        size_t len = c >= 0x80 ? utf8_sequence(s + i, n - i) : 0;
        if (len > 0) {
            i += len;
            continue;
        }
        out.append(text.data() + plain, i - plain);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += "\xEF\xBF\xBD";
        }
        i++;
        plain = i;
    }
    out.append(text.data() + plain, n - plain);
    out += '"';
}

void exp_json_value(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

void exp_packet_json(std::string& out, const exp_packet& p, const exp_ident& id, std::string_view more)
{
    char time[24];
    exp_iso_time(time, p.time);
    out += "{\"time\":\"";
    out.append(time, EXP_TIME_LEN);
    out += "\",\"satellite\":";
    exp_json_string(out, id.satellite);
    out += ",\"config\":";
    exp_json_string(out, id.config);
    out += ",\"samples\":[";
    char number[32];
    for (int i = 0; i < p.count; i++) {
        const exp_sample& s = p.samples[i];
        const tlm_channel& ch = tlm_chan[s.chan];
        bool analog = ch.type == CHAN_ANALOG;
        out += i == 0 ? "{\"channel\":" : ",{\"channel\":";
        out.append(number, std::to_chars(number, number + sizeof number, s.chan).ptr);
        out += ",\"name\":";
        exp_json_string(out, ch.name);
        out += ",\"raw\":";
        out.append(number, std::to_chars(number, number + sizeof number, s.raw).ptr);
        out += ",\"value\":";
        if (analog)
            exp_json_value(out, s.value);
        else
            out += "null";
        out += ",\"units\":";
        exp_json_string(out, analog ? ch.units : "");
        out += ",\"limit\":\"";
        out += exp_limit_text(s.limit);
        out += "\"}";
    }
    out += "],\"bits\":[";
    // Every defined bit of every status-word sample, in the order of the samples: two
    // bits of one name (in two words, or twice in one) stay two entries.
    bool first = true;
    for (int i = 0; i < p.count; i++) {
        const exp_sample& s = p.samples[i];
        if (tlm_chan[s.chan].type != CHAN_STATUS)
            continue;
        int k0 = exp_first_bit(s.chan);
        for (int k = k0; k0 >= 0 && k < k0 + 12 && k < MAX_SBITS; k++) {
            if (!status_bits[k].defined)
                continue;
            out += first ? "{\"channel\":" : ",{\"channel\":";
            first = false;
            out.append(number, std::to_chars(number, number + sizeof number, s.chan).ptr);
            out += ",\"bit\":";
            out.append(number, std::to_chars(number, number + sizeof number, k).ptr);
            out += ",\"name\":";
            exp_json_string(out, status_bits[k].name);
            out += ",\"state\":";
            exp_json_string(out, exp_bit_state(k, s.raw) ? status_bits[k].text1 : status_bits[k].text0);
            out += '}';
        }
    }
    out += ']';
    if (!more.empty()) {
        out += ',';
        out += more;
    }
    out += '}';
}
