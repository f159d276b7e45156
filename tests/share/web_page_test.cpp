// The dashboard's alert list: each alert's JSON object as the list shows it, numbers with
// the pages' two decimals (rounded as printf's "%.2f"), the alert's own text when it has
// one, and anything else as it came.

#include <gtest/gtest.h>

#include <string>

#include "share/share_web_page.h"

namespace {

struct alert_case {
    const char* json;
    const char* text;
};

const alert_case ALERT_CASES[] = {
    // A limit alert as the alert thread writes it.
    {R"({"time":"2026-12-20T21:05:03Z","satellite":"Quill-5","config":"orb5mon","station":"N0CALL",)"
     R"("channel":11,"name":"Transmitter temp","value":55.31762,"units":"degC","low_limit":-20,)"
     R"("high_limit":55,"state":"high","previous":"in"})",
     "2026-12-20 21:05:03 UTC Transmitter temp high: 55.32 degC (limits -20.00 to 55.00, was in)"},
    // No units; a value exactly half-way at two decimals goes to the even digit, as on
    // the screen; a value that rounds to zero keeps its sign; limits that are not numbers.
    {R"({"time":"2026-12-20T21:05:22Z","name":"Panel -Z current","value":0.125,"units":"",)"
     R"("low_limit":-0.001,"high_limit":null,"state":"in","previous":"low"})",
     "2026-12-20 21:05:22 UTC Panel -Z current in: 0.12 (limits -0.00 to none, was low)"},
    {R"({"time":"2026-12-20T21:05:22Z","name":"Bus voltage","value":0.375,"state":"low"})",
     "2026-12-20 21:05:22 UTC Bus voltage low: 0.38 (limits none to none, was none)"},
    // An alert that carries its text for people.
    {R"({"time":"2026-12-20T21:06:00Z","kind":"link","text":"Link down for 60 s"})",
     "2026-12-20 21:06:00 UTC Link down for 60 s"},
    // Not an alert of either form, or not JSON: as it came.
    {R"({"time":"2026-12-20T21:06:00Z","kind":"archive"})", R"({"time":"2026-12-20T21:06:00Z","kind":"archive"})"},
    {R"([1,2])", R"([1,2])"},
    {"not json {", "not json {"},
};

TEST(WebAlertText, AsTheListShowsIt)
{
    for (const alert_case& c : ALERT_CASES)
        EXPECT_EQ(web_alert_text(c.json), c.text) << c.json;
}

}  // namespace
