// AX.25 addresses as the station names them: the text of a call with its SSID
// ("QUILL5-11", "TLM"), the satellite's two addresses by default, and the reading of
// such a text. Header only and free of the rest of the tree: the configuration reader,
// the link's header check and the frame tools include it. The 7-byte address field on
// the air is built and tested by the link and the tools.
#pragma once

#include <cstddef>
#include <string_view>

constexpr int AX25_ADDR_TEXT = 10;  // room for "N0CALL-15" and its end
constexpr int AX25_CALL_MAX = 6;    // characters of a call
constexpr int AX25_SSID_MAX = 15;

// The satellite's addresses unless the configuration names others.
constexpr const char* AX25_SOURCE_DEFAULT = "QUILL5-11";
constexpr const char* AX25_DESTINATION_DEFAULT = "TLM";

// An address: the call in upper case (NUL-terminated) and the SSID.
struct ax25_call {
    char call[AX25_CALL_MAX + 1] = {};
    int ssid = 0;
};

// Reads "CALL" or "CALL-SSID": 1 to 6 letters or digits, either case, an SSID of 0 to 15
// in decimal. Returns false (out untouched) when text is no address.
constexpr bool ax25_parse_call(std::string_view text, ax25_call& out)
{
    ax25_call got;
    size_t i = 0;
    for (; i < text.size() && text[i] != '-'; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (i == AX25_CALL_MAX || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
        got.call[i] = c;
    }
    if (i == 0)
        return false;
    if (i < text.size()) {
        std::string_view ssid = text.substr(i + 1);
        if (ssid.empty() || ssid.size() > 2)
            return false;
        for (char c : ssid) {
            if (c < '0' || c > '9')
                return false;
            got.ssid = got.ssid * 10 + (c - '0');
        }
        if (got.ssid > AX25_SSID_MAX)
            return false;
    }
    out = got;
    return true;
}

// The address's text as the link shows it: the call, and "-SSID" unless the SSID is 0.
// text has AX25_ADDR_TEXT bytes.
constexpr void ax25_call_text(const ax25_call& a, char* text)
{
    int n = 0;
    for (int i = 0; a.call[i] != '\0'; i++)
        text[n++] = a.call[i];
    if (a.ssid != 0) {
        text[n++] = '-';
        if (a.ssid >= 10)
            text[n++] = '1';
        text[n++] = static_cast<char>('0' + a.ssid % 10);
    }
    text[n] = '\0';
}
