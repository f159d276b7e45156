// The web view's texts. The page is written whole on the server, so that it reads the
// same without JavaScript (reloaded every few seconds); its script then keeps the same
// elements current from the "state" and "packet" events. Slot texts are the screen's own
// fields (format_value, format_bits), trimmed.
#include "share/share_web_page.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/packet_record.h"
#include "monitor/core/history.h"
#include "sat/sat_calibrate.h"
#include "monitor/core/outputs.h"
#include "monitor/core/settings.h"
#include "sat/sat_profile.h"
#include "monitor/core/dates.h"
#include "monitor/display/pages.h"
#include "share/share_web_passes.h"

namespace {

// The value pages come first in the numbering, so the number of the first status page is also the
// count of value pages. Their slots run from 0 to TELEMETRY_SLOTS - 1; a channel whose slot lies
// outside that range gets no row of its own.
constexpr int TELEMETRY_PAGES = FIRST_STATUS_PAGE;
constexpr int TELEMETRY_SLOTS = TELEMETRY_PAGES * SLOTS_PER_PAGE;

// Gives a view into the caller's text, with nothing copied, so it must be used before that buffer
// goes; tap_text turns it into a string at once. Only spaces are taken off, and a text of nothing
// but spaces gives an empty view.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Appends s so that it can stand both between tags and inside an attribute. The single quote
// passes through unchanged, so an attribute filled by this function has to be written in double
// quotes, as web_page_html does.
void html_text(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

void append_u64(std::string& out, uint64_t n)
{
    out += std::to_string(n);
}

// "2026-12-20T21:05:00Z", or "" for a time gmtime cannot break down.
std::string iso_time(int64_t t)
{
    const time_t when = static_cast<time_t>(t);
    std::tm tm{};
    // A null result means the year does not fit the fields of std::tm. The empty text then travels
    // on: json_time writes it as an empty string, and people_time leaves it empty.
    if (gmtime_r(&when, &tm) == nullptr)
        return "";
    char text[96];  // room for any int in every field, so the text is never cut
    // std::tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 11 prints as
    // 2026-12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Writes the time as a JSON string. It has no notion of a missing time, so callers that hold 0 or
// no packet must write null themselves before they come here.
void json_time(std::string& out, int64_t t)
{
    rec_json_string(out, iso_time(t));
}

// The text of one tap's sample as the screen's slot shows it, and its limit state.
struct slot_text {
    std::string text;
    int8_t limit;  // LIM_*
};

// The one place where a raw sample becomes text and a limit state. The page's rows, the slots of
// the state event and the header's limit indicator all go through it, so the three agree on which
// samples are out.
slot_text tap_text(const sat_profile& sat, const web_tap& t, int16_t raw)
{
    // Sized for both field widths together plus the end mark, so the same buffer serves whichever
    // of format_bits and format_value is called.
    char text[VALUE_WIDTH + BITS_WIDTH + 1];
    if (sat.chan[t.chan].type == CHAN_STATUS) {
        format_bits(text, raw);
        return {std::string(trimmed(text)), LIM_NONE};
    }
    const double v = format_value(text, sat, t.chan, raw);
    int8_t limit = LIM_NONE;
    // LIM_NONE stays for a channel without limits and for a sample that gives no value; LIM_OK
    // means the value was really tested and lies inside. limit_test decides whether the value is
    // out, and rec_limit_state then tells on which side.
    if (v != NO_VALUE && sat.chan[t.chan].has_limits)
        limit = limit_test(sat, t.chan, v) ? rec_limit_state(sat, t.chan, v) : LIM_OK;
    return {std::string(trimmed(text)), limit};
}

// The word's sample of bit b, -1 when none came yet.
int16_t bit_word(const web_layout& l, const web_live& v, const web_bit& b)
{
    // A position in l.taps is also the position in v.taps, so the two must come from the same
    // layout. web_read_layout adds a tap of sample 0 for each status word of the layout, even one
    // that has no slot on the value pages, so a listed bit finds its word here.
    for (size_t i = 0; i < l.taps.size(); i++)
        if (l.taps[i].chan == b.chan && l.taps[i].sample == 0)
            return v.taps[i];
    return -1;
}

const char* bit_text(const sat_profile& sat, const web_bit& b, int16_t raw)
{
    // No word has come yet: the cell is left blank, because text0 would claim a state that nobody
    // has received.
    if (raw == -1)
        return "";
    return rec_bit_state(b.k, raw) ? sat.bits[b.k].text1 : sat.bits[b.k].text0;
}

// The page's script compares this text with "up" to choose the indicator's colour, and writes
// "LINK DOWN" itself on a link event. A change of either word has to be made in the script too.
const char* link_word(const com_link_info& link)
{
    return link.down ? "LINK DOWN" : "up";
}

// A failing archive counts only while archiving is on. The script marks the header when it sees
// exactly "ARCHIVE ERR", so the words here and there must stay equal.
const char* archive_word(const web_live& v)
{
    if (!v.archiving)
        return "off";
    return v.archive_failing ? "ARCHIVE ERR" : "on";
}

// Counted from last_clock, not from last_time. A clock that was set back would make the difference
// negative, so the age then stays at 0.
int64_t age_of(const web_live& v, int64_t now)
{
    return now >= v.last_clock ? now - v.last_clock : 0;
}

// Reads one minute from the ring of the last STATS_MINUTES minutes. With now = 7265 and ago = 1,
// the minute is 7265 / 60 - 1 = 120, and its place is 120 modulo STATS_MINUTES.
stats_minute minute_ago(const mon_stats& s, int64_t now, int ago)
{
    const int64_t minute = now / 60 - ago;
    // A minute before 1970 would give a negative remainder and, once converted to size_t, an index
    // far outside the ring.
    if (minute < 0)
        return {minute, 0, 0};
    const stats_minute& m = s.minutes[static_cast<size_t>(minute % STATS_MINUTES)];
    // A place in the ring is reused after STATS_MINUTES minutes and keeps its old content until
    // then. The stored minute tells whether it is the one asked for; if not, nothing was counted
    // in that minute and the answer is zeros.
    return m.minute == minute ? m : stats_minute{minute, 0, 0};
}

// Takes minutes since 1970 and shows the time of day in UTC: minute 120 is second 7200, so
// "02:00". The label stays empty for a minute before 1970 or one gmtime_r cannot break down.
std::string minute_label(int64_t minute)
{
    const time_t when = static_cast<time_t>(minute * 60);
    std::tm tm{};
    char label[8] = "";
    if (minute >= 0 && gmtime_r(&when, &tm) != nullptr)
        std::snprintf(label, sizeof label, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return label;
}

// One row of the statistics: its element id, label and figure.
struct stat_row {
    // Joined to "st-" it is the id of the figure's cell, and the state event sends it so that the
    // script can find that cell. It must be unique among the rows and the same in both outputs.
    const char* id;
    const char* label;
    std::string figure;
    // The figure deserves attention: the page and the script give its cell the class that draws it
    // in the limit colour.
    bool marked;
};

// Builds the rows once for both users: web_page_html writes them as a table and web_state_json
// sends the id, figure and mark of each. A row added here therefore appears on the page and stays
// current without a change to the script.
std::vector<stat_row> stat_rows(const web_live& v, int64_t now)
{
    const mon_stats& s = v.stats;
    auto n = [](uint64_t x) { return std::to_string(x); };
    std::vector<stat_row> rows;
    std::string link = "up";
    if (v.link.down) {
        char when[24];
        // A link that is down with no start recorded (down_since is 0) shows the present moment
        // instead of a date in 1970. web_stats_json and web_link_json answer null in the same
        // case.
        date_time_text(when, sizeof when, v.link.down_since != 0 ? v.link.down_since : now);
        link = std::string("down since ") + when;
    }
    rows.push_back({"link", "Link", link, v.link.down});
    rows.push_back({"returns", "Link returns (reconnections)", n(v.link.returns), false});
    rows.push_back({"bytes", "Bytes received", n(s.bytes), false});
    rows.push_back({"frames", "KISS frames", n(s.kiss_frames), false});
    rows.push_back({"packets", "Telemetry packets accepted", n(s.packets), false});
    // Both arrays are read with the index of s.rejects, so their order must follow the REJECT_*
    // constants. A new reason needs an entry in each, and in the reasons of web_metrics_text.
    const char* reject_ids[REJECT_REASONS] = {"foreign", "check", "short", "long", "escape"};
    const char* reject_labels[REJECT_REASONS] = {
        "Rejected: not UI/address/PID", "Rejected: packet check failed", "Rejected: too short",
        "Rejected: too long", "Rejected: bad escape"};
    for (int r = 0; r < REJECT_REASONS; r++)
        rows.push_back({reject_ids[r], reject_labels[r], n(s.rejects[r]), s.rejects[r] != 0});
    rows.push_back({"overruns", "Driver: overrun errors", n(v.link.overruns), v.link.overruns != 0});
    rows.push_back({"parity", "Driver: parity errors", n(v.link.parity_errors), v.link.parity_errors != 0});
    rows.push_back({"framing", "Driver: framing errors", n(v.link.framing_errors), v.link.framing_errors != 0});
    rows.push_back({"overflows", "Driver: receive ring overflows", n(v.link.ring_overflows),
                    v.link.ring_overflows != 0});
    rows.push_back({"written", "Archive records written", n(s.archive_written), false});
    rows.push_back({"failed", "Archive records failed", n(s.archive_failed), s.archive_failed != 0});
    std::string last = "none";
    // Zero stands for no packet accepted yet. Otherwise the age is held at 0 when the clock now
    // reads earlier than the packet's time.
    if (s.last_accepted != 0) {
        char when[24];
        date_time_text(when, sizeof when, s.last_accepted);
        const int64_t age = now >= s.last_accepted ? now - s.last_accepted : 0;
        last = std::string(when) + ", " + std::to_string(age) + " s ago";
    }
    rows.push_back({"last", "Last packet accepted (UTC)", last, false});
    return rows;
}

int page_of_slot(int slot)
{
    return slot / SLOTS_PER_PAGE;
}

// A number for people: the two decimals of the pages' value fields ("%.2f", which the
// screen's format_value also gives), "none" for a value that is not a finite number.
std::string people_value(double v)
{
    if (!std::isfinite(v))
        return "none";
    char text[64];  // "%.2f" of any double up to 1e50 fits; larger ones are cut, never overrun
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// The limits of c as people read them: "lo .. hi" with the pages' decimals, or "".
std::string limits_text(const web_chan& c)
{
    if (!c.has_limits)
        return "";
    return people_value(c.lo) + " .. " + people_value(c.hi);
}

// "2026-12-20T21:05:13Z" as the header shows a time: "2026-12-20 21:05:13 UTC".
std::string people_time(std::string t)
{
    // Only the first T and the first Z are replaced, and a text with neither passes unchanged.
    // That matters for the time of an alert, which is text from the event and may be in another
    // form. The script's when function does the same.
    if (const size_t at = t.find('T'); at != std::string::npos)
        t[at] = ' ';
    if (const size_t at = t.find('Z'); at != std::string::npos)
        t.replace(at, 1, " UTC");
    return t;
}

// The channels of pages 0-4 with a sample out of its limits now, by name in slot order,
// each once: what the header's limit indicator counts.
std::vector<std::string> channels_out(const web_layout& l, const web_live& v)
{
    const sat_profile& sat = *l.id.sat;
    std::vector<int16_t> seen;
    std::vector<std::string> names;
    for (size_t i = 0; i < l.taps.size(); i++) {
        const web_tap& t = l.taps[i];
        // Taps with slot -1 exist only to feed the status bits and have no row, and a status word
        // has no limits, so neither can count as out.
        if (t.slot < 0 || sat.chan[t.chan].type != CHAN_ANALOG)
            continue;
        const int8_t limit = tap_text(*l.id.sat, t, v.taps[i]).limit;
        if (limit != LIM_LOW && limit != LIM_HIGH)
            continue;
        // A channel with several samples fills several slots and may be out in more than one of
        // them. The comparison is by channel number, so two channels that share a name are still
        // counted as two.
        bool again = false;
        for (int16_t c : seen)
            again = again || c == t.chan;
        if (!again) {
            seen.push_back(t.chan);
            names.emplace_back(sat.chan[t.chan].name);
        }
    }
    return names;
}

// The indicator's word: "2 out", "all in", or "-" before the first packet.
std::string limits_word(const web_live& v, size_t out)
{
    if (out > 0)
        return std::to_string(out) + " out";
    return v.latest.empty() ? "-" : "all in";
}

// The script joins the names with the same comma and space when a state event comes, so the
// indicator's tooltip does not change its form after the page has loaded.
std::string joined(const std::vector<std::string>& names)
{
    std::string t;
    for (const std::string& n : names)
        t += (t.empty() ? "" : ", ") + n;
    return t;
}

// The pointer leads into l.chans and is good until web_read_layout fills the layout again. Null
// means the channel was left out of the layout or the number is not that of a channel.
const web_chan* chan_of(const web_layout& l, int chan)
{
    for (const web_chan& c : l.chans)
        if (c.chan == chan)
            return &c;
    return nullptr;
}

// The links of a station of several satellites (the list, the way back to it), readable
// on the page's dark ground; a single satellite's page has none.
constexpr const char LINK_CSS[] = "a{color:#8ab4f8}a:visited{color:#c58af9}nav{margin-top:.2em}";

// The class names are shared with web_page_html and PAGE_SCRIPT: low and high on a row, mark on a
// figure, ok, bad and gone on the indicators. The charts stay hidden until the script puts the
// class js on the html element, so a page without JavaScript has no empty boxes.
constexpr const char PAGE_CSS[] = R"css(
:root{--bg:#10141c;--fg:#e6e6e6;--dim:#9aa4b2;--card:#1a2030;--lim:#ff5050;--ok:#7fd67f}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.35 system-ui,sans-serif}
header{position:sticky;top:0;background:#0b0e14;padding:.5em .8em;border-bottom:1px solid #2a3346;z-index:2}
header h1{font-size:1.15em;margin:0 0 .2em}
.facts{display:flex;flex-wrap:wrap;gap:.3em 1.2em;color:var(--dim)}
.facts b{color:var(--fg);font-weight:600}
.bad{color:#fff;background:var(--lim);padding:0 .3em;border-radius:3px}
main{display:grid;grid-template-columns:repeat(auto-fill,minmax(330px,1fr));gap:.8em;padding:.8em}
section{background:var(--card);border-radius:6px;padding:.5em .7em;min-width:0}
section.wide{grid-column:1/-1}
h2{font-size:1em;margin:.1em 0 .4em;color:var(--dim)}
table{border-collapse:collapse;width:100%}
td,th{padding:.12em .3em;text-align:left;vertical-align:top}
th{color:var(--dim);font-weight:500;font-size:.85em}
td.v{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
td.u,td.l{color:var(--dim);font-size:.85em;white-space:nowrap}
tr.low td.v,tr.high td.v,td.v.mark{color:#fff;background:var(--lim)}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(330px,1fr));gap:.6em}
#link.ok,#limits.ok{color:var(--ok)}
.gone{color:#000;background:#e0b050;padding:0 .3em;border-radius:3px}
.chart{height:200px;width:100%}
.chart-box{position:relative}
.chart-box h3{font-size:.9em;margin:.2em 0;color:var(--dim)}
.chart-note{position:absolute;left:0;right:0;top:45%;margin:0;text-align:center;color:var(--dim);pointer-events:none}
html:not(.js) .charts{display:none}
.note{color:var(--dim)}
ul.alerts{margin:0;padding-left:1.1em}
.dygraph-axis-label{color:var(--dim)}
@media (max-width:480px){body{font-size:14px}main{padding:.4em;gap:.5em}}
)css";

// Parts of this text are found by exact match. page_script looks for the two fetch calls and the
// EventSource call, and web_page_html looks for the line that holds nothing but connect();, so
// respelling them means changing those searches as well. The element ids used here are the ones
// web_page_html writes. fixed2 and alertText repeat people_value and web_alert_text, so that a
// text does not change when an event replaces what the server wrote.
constexpr const char PAGE_SCRIPT[] = R"js(
(function(){
"use strict";
var $=function(id){return document.getElementById(id);};
var ageBase=null,ageAt=0;
function setText(id,t){var e=$(id);if(e&&e.textContent!==t)e.textContent=t;}
function showAge(){var e=$("age");if(!e)return;if(ageBase===null){e.textContent="";return;}
 e.textContent=(ageBase+Math.floor((Date.now()-ageAt)/1000))+" s ago";}
// A number for people: two decimals, as the pages' "%.2f" writes it. The exact halves at
// two decimals (odd multiples of 1/8) go to the even digit there, where toFixed goes up.
function fixed2(x){if(typeof x!=="number"||!isFinite(x))return "none";
 var a=Math.abs(x),s;
 if(a<1e15&&Number.isInteger(a*8)&&!Number.isInteger(a*4)){var n=Math.floor(a*100);if(n%2)n++;s=(n/100).toFixed(2);}
 else s=a.toFixed(2);
 return (x<0||Object.is(x,-0)?"-":"")+s;}
function when(t){return t.replace("T"," ").replace("Z"," UTC");}
// The text of an alert in the list, the same as the server writes on the page.
function alertText(a){if(a===null||typeof a!=="object"||Array.isArray(a))return JSON.stringify(a);
 var str=function(k){return typeof a[k]==="string";};
 var head=str("time")?when(a.time)+" ":"";
 if(str("text"))return head+a.text;
 if(!str("name")||!str("state"))return JSON.stringify(a);
 var t=head+a.name+" "+a.state+": "+fixed2(a.value);
 if(str("units")&&a.units!=="")t+=" "+a.units;
 return t+" (limits "+fixed2(a.low_limit)+" to "+fixed2(a.high_limit)+", was "+(str("previous")?a.previous:"none")+")";}
// The link indicator: the monitor's word for its link, or "monitor gone" while the event
// stream is down (then nothing on the page is known to be current).
var linkText=$("link")?$("link").textContent:"up",gone=false;
function showLink(){var l=$("link");if(!l)return;
 var t=gone?"monitor gone":linkText,k=gone?"gone":linkText==="up"?"ok":"bad";
 if(l.textContent!==t)l.textContent=t;l.className=k;}
function applyState(s){
 setText("packets",String(s.packets));
 setText("last",s.last_time===null?"none":when(s.last_time));
 if(s.age===null){ageBase=null;}else{ageBase=s.age;ageAt=Date.now();}
 showAge();
 linkText=s.link;showLink();
 var a=$("archive");a.textContent=s.archive;a.className=s.archive==="ARCHIVE ERR"?"bad":"";
 var m=$("limits");if(m&&s.limits){m.textContent=s.limits.text;m.title=s.limits.out.join(", ");
  m.className=s.limits.out.length?"bad":s.last_time===null?"":"ok";}
 s.slots.forEach(function(x){var r=$("s"+x.slot);if(!r)return;
  r.className=x.limit==="low"||x.limit==="high"?x.limit:"";r.cells[1].textContent=x.text;});
 s.bits.forEach(function(x){setText("b"+x.k,x.text);});
 s.stats.forEach(function(x){var e=$("st-"+x.id);if(!e)return;e.textContent=x.figure;
  e.className=x.marked?"v mark":"v";});
}
// ---- charts ----
// Each chart's history is fetched at most FETCHES at a time: with the event stream that
// stays within the six connections a browser opens to one server, and one page never
// takes every thread the server has. A fetch that fails is told on its chart and tried
// again after 1, 2, 4 ... 30 s. Samples of packets that come while a history is on its
// way are kept and put after it. A chart is made once its box has a width (a chart drawn
// into a box of no size stays blank), and follows the box's size after.
var FETCHES=4,queue=[],inFlight=0,charts={},dirty={};
var SERIES="#6fb6ff";
function limitsUnder(lo,hi){return function(ctx,area,g){
 ctx.save();ctx.strokeStyle="#ff5050";ctx.setLineDash([5,4]);
 [lo,hi].forEach(function(y){var p=g.toDomYCoord(y);if(p<area.y||p>area.y+area.h)return;
  ctx.beginPath();ctx.moveTo(area.x,p);ctx.lineTo(area.x+area.w,p);ctx.stroke();});
 ctx.restore();};}
// The pixels of the series' colour on the chart's canvas: what the chart really drew,
// read back after the first draw of each history fetched, and after each draw while it
// is 0 (the chart's data-drawn).
function linePixels(div){var cv=div.querySelector("canvas");if(!cv||!cv.width||!cv.height)return 0;
 var d=cv.getContext("2d").getImageData(0,0,cv.width,cv.height).data,n=0;
 for(var i=0;i<d.length;i+=4)if(d[i+3]>100&&d[i+2]>220&&d[i]<170&&d[i+1]>140)n++;
 return n;}
// The value range a chart with limits always shows: its limits and a tenth of their span.
function paddedLimits(box){if(box.dataset.lo===undefined)return null;
 var lo=+box.dataset.lo,hi=+box.dataset.hi,pad=(hi-lo)*0.1||1;return [lo-pad,hi+pad];}
function note(c,t){if(c.note.textContent!==t)c.note.textContent=t;}
function rowsOf(c){return c.rows.length?c.rows:[[new Date(),null]];}
function range(c){if(!c.lims)return undefined;
 var ys=c.rows.map(function(r){return r[1];}).filter(function(y){return y!==null;}).concat(c.lims);
 return [Math.min.apply(null,ys),Math.max.apply(null,ys)];}
function show(c){if(c.rows===null||c.div.clientWidth===0)return;
 try{
  if(!c.g){var b=c.box,units=b.dataset.units;
   var opt={labels:["time",b.dataset.name],ylabel:units,xlabel:"UTC",labelsUTC:true,colors:[SERIES],
    axisLabelFontSize:11,strokeWidth:1.4,drawPoints:c.rows.length<60,legend:"follow",
    axes:{y:{valueFormatter:function(y){return fixed2(y)+(units?" "+units:"");}}},
    drawCallback:function(){if(c.mark||b.dataset.drawn==="0"){c.mark=false;b.dataset.drawn=String(linePixels(c.div));}}};
   if(c.lims){opt.underlayCallback=limitsUnder(+b.dataset.lo,+b.dataset.hi);opt.valueRange=range(c);}
   c.g=new Dygraph(c.div,rowsOf(c),opt);
  }else{var o={file:rowsOf(c),drawPoints:c.rows.length<60};if(c.lims)o.valueRange=range(c);c.g.updateOptions(o);}
  if(!c.failed)note(c,c.rows.length?"":"No samples yet");
 }catch(e){note(c,"Chart not drawn: "+e.message);}
}
function failed(c,why){c.tries++;c.failed=true;var s=Math.min(30,Math.pow(2,c.tries-1));
 note(c,"History not loaded ("+why+"); trying again in "+s+" s");
 c.timer=setTimeout(function(){c.timer=0;want(c);},s*1000);}
function loaded(c,h){c.tries=0;c.failed=false;c.mark=true;
 var rows=h.map(function(e){return[new Date(e.time*1000),e.value];}).filter(function(r){return r[1]!==null;});
 var last=rows.length?rows[rows.length-1][0].getTime():-Infinity;
 c.pending.forEach(function(r){if(r[0].getTime()>last)rows.push(r);});
 c.pending=[];c.rows=rows;show(c);}
function fetchOne(c){inFlight++;
 var done=function(){inFlight--;c.loading=false;pump();};
 fetch("/api/history?channel="+c.ch,{cache:"no-store"}).then(function(r){
  if(!r.ok)throw new Error("HTTP "+r.status);return r.json();}).then(function(h){
  if(!Array.isArray(h))throw new Error("not a history");return h;}).then(function(h){done();loaded(c,h);},
  function(e){done();failed(c,e&&e.message?e.message:"no answer");});}
function pump(){while(inFlight<FETCHES&&queue.length)fetchOne(queue.shift());}
function want(c){if(c.loading||c.timer)return;c.loading=true;if(c.rows===null)note(c,"Loading the history");
 queue.push(c);pump();}
function redraw(){Object.keys(dirty).forEach(function(ch){var c=charts[ch];if(c&&c.g&&!c.loading)show(c);});dirty={};}
function onPacket(p){var t=new Date(Date.parse(p.time));
 p.samples.forEach(function(s){var c=charts[s.channel];if(!c||s.value===null)return;
  var into=c.loading||c.rows===null?c.pending:c.rows;
  into.push([t,s.value]);if(into.length>4096)into.shift();if(into===c.rows)dirty[s.channel]=1;});}
function onAlert(a){var ul=$("alerts");if(!ul)return;var li=document.createElement("li");
 li.textContent=alertText(a);ul.insertBefore(li,ul.firstChild);
 while(ul.children.length>20)ul.removeChild(ul.lastChild);var n=$("no-alerts");if(n)n.remove();}
document.documentElement.classList.add("js");
// ---- the event stream ----
// While it is down the header says "monitor gone". When it is back the page's texts are
// taken again from the page as the server writes it now, and every history again.
var es=null,streamTries=0;
function resync(){fetch("/",{cache:"no-store"}).then(function(r){if(!r.ok)throw new Error("HTTP "+r.status);
 return r.text();}).then(function(text){
 var d=new DOMParser().parseFromString(text,"text/html");
 var shape=function(doc){return Array.prototype.map.call(doc.querySelectorAll("main>section,.chart-box,tr[id]"),
  function(e){return e.id||e.dataset.channel;}).join();};
 if(shape(d)!==shape(document)){location.reload();return;}
 var f=d.querySelector("header .facts");if(f)document.querySelector("header .facts").innerHTML=f.innerHTML;
 d.querySelectorAll("main>section:not(#charts)").forEach(function(s){var o=$(s.id);if(o)o.innerHTML=s.innerHTML;});
 linkText=$("link").textContent;showLink();
 var g=/^(\d+) s ago$/.exec($("age").textContent);if(g){ageBase=+g[1];ageAt=Date.now();}else ageBase=null;
 Object.keys(charts).forEach(function(ch){want(charts[ch]);});
}).catch(function(){if(!gone)setTimeout(resync,5000);});}
function connect(){es=new EventSource("/events");
 es.addEventListener("state",function(e){applyState(JSON.parse(e.data));});
 es.addEventListener("packet",function(e){onPacket(JSON.parse(e.data));});
 es.addEventListener("link",function(e){var x=JSON.parse(e.data);linkText=x.state==="up"?"up":"LINK DOWN";showLink();});
 es.addEventListener("alert",function(e){onAlert(JSON.parse(e.data));});
 es.onopen=function(){streamTries=0;if(gone){gone=false;resync();}showLink();};
 // The browser tries again by itself while the stream is only cut; a stream it gave up
 // (an answer other than the stream) is opened again after a back-off.
 es.onerror=function(){gone=true;showLink();if(es.readyState===2){es.close();streamTries++;
  setTimeout(connect,Math.min(30,Math.pow(2,streamTries-1))*1000);}};}
connect();
if(window.Dygraph){
 var ro=window.ResizeObserver?new ResizeObserver(function(list){list.forEach(function(x){
  var c=charts[x.target.dataset.ch];if(!c)return;if(c.g){if(c.div.clientWidth>0)c.g.resize();}else show(c);});}):null;
 document.querySelectorAll(".chart-box").forEach(function(box){
  var c={ch:+box.dataset.channel,box:box,div:box.querySelector(".chart"),note:box.querySelector(".chart-note"),
   rows:null,pending:[],g:null,tries:0,timer:0,loading:false,failed:false,mark:false,
   lims:paddedLimits(box)};
  c.div.dataset.ch=c.ch;charts[c.ch]=c;if(ro)ro.observe(c.div);want(c);});
}
setInterval(showAge,1000);setInterval(redraw,500);
})();
)js";

}  // namespace

// Fills the layout in three steps that build on each other: the channels, then the taps (which
// samples are wanted and in which slot), then the status bits. l.id.sat must be set before the
// call. The lists are emptied first, so a second call replaces the layout; samples held for the
// old order of taps no longer fit it then.
void web_read_layout(web_layout& l)
{
    const sat_profile& sat = *l.id.sat;
    l.chans.clear();
    l.taps.clear();
    l.bits.clear();
    for (int c = 0; c < MAX_NCHANS; c++) {
        const tlm_channel& ch = sat.chan[c];
        // A channel that can give no sample is dropped here, and so it is missing from the pages,
        // the channel list, the charts and the metrics, which all walk l.chans.
        if (ch.type == CHAN_UNDEFINED || ch.nsamples < 1 || ch.samples == nullptr)
            continue;
        // The last field says whether the channel has a history to chart: it must be analog and
        // have a history buffer. web_page_html makes a chart box only for these.
        web_chan w{static_cast<int16_t>(c), ch.type, ch.slot, ch.nsamples, ch.has_limits != 0,
                   ch.lo_limit, ch.hi_limit, ch.type == CHAN_ANALOG && sat.hist[c].entries != nullptr};
        l.chans.push_back(w);
    }
    // The slots of pages 0-4 in slot order, as the pages lay them out.
    for (int s = 0; s < TELEMETRY_SLOTS; s++)
        for (const web_chan& c : l.chans)
            if (s >= c.slot && s < c.slot + c.nsamples)
                l.taps.push_back({c.chan, static_cast<int16_t>(s - c.slot), static_cast<int16_t>(s)});
    // Every status word's sample for its bits, when no slot of pages 0-4 holds it.
    for (const web_chan& c : l.chans) {
        // The bits are read from sample 0 of their word. A word that no value page shows still
        // needs that sample, so it gets a tap with slot -1, which the code that writes rows and
        // slots skips.
        if (c.type != CHAN_STATUS)
            continue;
        bool kept = false;
        for (const web_tap& t : l.taps)
            kept = kept || (t.chan == c.chan && t.sample == 0);
        if (!kept)
            l.taps.push_back({c.chan, 0, -1});
    }
    // Walks the slots upwards and looks through the bits for each one, which leaves l.bits sorted
    // by slot; the status pages depend on that order. The upper bound only keeps the loop finite.
    // With bits in slots 0 and 3, turns 0 to 3 still find a bit at or after them, and turn 4 finds
    // none and ends the loop.
    for (int slot = 0; slot < 1000 * BITS_PER_PAGE; slot++) {
        bool any_later = false;
        for (int k = 0; k < MAX_SBITS; k++) {
            const status_bit& b = sat.bits[k];
            if (!b.defined || b.slot < slot)
                continue;
            any_later = true;
            // Bits are numbered through the status words in order: the first BITS_PER_WORD belong
            // to channel sat.status, the next as many to the channel after it.
            const int chan = sat.status + k / BITS_PER_WORD;
            const web_chan* w = chan_of(l, chan);
            // A bit whose word is not in the layout as a status channel is left out, since there
            // would be no tap to read it from.
            if (b.slot == slot && w != nullptr && w->type == CHAN_STATUS)
                l.bits.push_back({static_cast<int16_t>(k), static_cast<int16_t>(chan), b.slot});
        }
        // No defined bit has this slot or a later one, so the remaining slots cannot add anything.
        if (!any_later)
            break;
    }
}

// Turns an alert event into a line for people. A "text" member wins; otherwise name and state are
// required. For name T1, state high, value 41.5, units C and limits 0 and 40, with no previous
// state, it gives "T1 high: 41.50 C (limits 0.00 to 40.00, was none)". What cannot be read that
// way comes back as the JSON text itself, so the alert still shows. The script's alertText must
// follow the same steps.
std::string web_alert_text(std::string_view json)
{
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the next test catches.
    const nlohmann::json a = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (a.is_discarded() || !a.is_object())
        return std::string(json);
    auto text_of = [&a](const char* key) -> std::string {
        const auto it = a.find(key);
        return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto has_text = [&a](const char* key) {
        const auto it = a.find(key);
        return it != a.end() && it->is_string();
    };
    // A member that is missing or not a number reads "none", the same word people_value gives for
    // a value that is not finite.
    auto number_of = [&a](const char* key) {
        const auto it = a.find(key);
        return it != a.end() && it->is_number() ? people_value(it->get<double>()) : std::string("none");
    };
    const std::string when = has_text("time") ? people_time(text_of("time")) + " " : "";
    if (has_text("text"))
        return when + text_of("text");
    if (!has_text("name") || !has_text("state"))
        return std::string(json);
    std::string t = when + text_of("name") + " " + text_of("state") + ": " + number_of("value");
    // text_of gives an empty string both for missing units and for empty ones, so neither leaves a
    // stray space before the limits.
    if (!text_of("units").empty())
        t += " " + text_of("units");
    t += " (limits " + number_of("low_limit") + " to " + number_of("high_limit") + ", was " +
         (has_text("previous") ? text_of("previous") : "none") + ")";
    return t;
}

// Writes the data of the state event, which applyState in the script spreads over the page. It
// uses the same helpers as web_page_html, so an element gets the text a freshly loaded page would
// have. The result has no line breaks between its parts, as web_send_event asks of an event's
// data.
std::string web_state_json(const web_layout& l, const web_live& v, int64_t now)
{
    std::string o = "{\"packets\":";
    append_u64(o, v.packets);
    o += ",\"last_time\":";
    // The script takes a null last_time as "none" and a null age as a blank, which is how the page
    // itself looks before the first packet.
    if (v.latest.empty())
        o += "null,\"age\":null";
    else {
        json_time(o, v.last_time);
        o += ",\"age\":" + std::to_string(age_of(v, now));
    }
    o += ",\"link\":";
    rec_json_string(o, link_word(v.link));
    o += ",\"archive\":";
    rec_json_string(o, archive_word(v));
    const std::vector<std::string> out = channels_out(l, v);
    o += ",\"limits\":{\"text\":";
    rec_json_string(o, limits_word(v, out.size()));
    o += ",\"out\":[";
    for (size_t i = 0; i < out.size(); i++) {
        if (i > 0)
            o += ',';
        rec_json_string(o, out[i]);
    }
    o += "]}";
    o += ",\"slots\":[";
    // The comma cannot depend on the index here, because taps without a slot are skipped and the
    // first one written need not be the first in the list.
    bool first = true;
    for (size_t i = 0; i < l.taps.size(); i++) {
        if (l.taps[i].slot < 0)
            continue;
        const slot_text t = tap_text(*l.id.sat, l.taps[i], v.taps[i]);
        o += first ? "{\"slot\":" : ",{\"slot\":";
        first = false;
        o += std::to_string(l.taps[i].slot) + ",\"text\":";
        rec_json_string(o, t.text);
        o += ",\"limit\":";
        rec_json_string(o, rec_limit_text(t.limit));
        o += '}';
    }
    o += "],\"bits\":[";
    first = true;
    // A bit whose word has not come yet is still listed, with an empty text.
    for (const web_bit& b : l.bits) {
        o += first ? "{\"k\":" : ",{\"k\":";
        first = false;
        o += std::to_string(b.k) + ",\"text\":";
        rec_json_string(o, bit_text(*l.id.sat, b, bit_word(l, v, b)));
        o += '}';
    }
    o += "],\"stats\":[";
    first = true;
    for (const stat_row& r : stat_rows(v, now)) {
        o += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        rec_json_string(o, r.id);
        o += ",\"figure\":";
        rec_json_string(o, r.figure);
        o += r.marked ? ",\"marked\":true}" : ",\"marked\":false}";
    }
    o += "]}";
    return o;
}

// Describes the channels of the layout and holds no samples, so it depends on the satellite's
// tables alone and needs no live data.
std::string web_channels_json(const web_layout& l)
{
    const sat_profile& sat = *l.id.sat;
    std::string o = "[";
    bool first = true;
    for (const web_chan& c : l.chans) {
        const tlm_channel& ch = sat.chan[c.chan];
        o += first ? "{\"channel\":" : ",{\"channel\":";
        first = false;
        o += std::to_string(c.chan) + ",\"type\":";
        o += c.type == CHAN_STATUS ? "\"status\"" : "\"analog\"";
        o += ",\"name\":";
        rec_json_string(o, ch.name);
        o += ",\"units\":";
        rec_json_string(o, c.type == CHAN_STATUS ? "" : ch.units);
        o += ",\"limits\":";
        if (c.has_limits) {
            o += "{\"low\":";
            rec_json_value(o, c.lo);
            o += ",\"high\":";
            rec_json_value(o, c.hi);
            o += '}';
        } else {
            o += "null";
        }
        o += ",\"page\":";
        // The page is that of the channel's first slot; a channel with several samples may run on
        // to the next page. A channel placed outside the value pages gets null.
        o += c.slot >= 0 && c.slot < TELEMETRY_SLOTS ? std::to_string(page_of_slot(c.slot)) : "null";
        o += '}';
    }
    o += ']';
    return o;
}

// The device in use and the station's outputs (monitor/core/outputs.h), read now:
// ,"device":"/dev/ttyS0","outputs":[{"output","target","connected","queued",
// "down_since","last_error","last_error_time","last_success"}...].
void outputs_json(std::string& o)
{
    // The comma comes first because these members are added to an object the caller has already
    // opened. web_stats_json calls this after its list of minutes and closes the object
    // afterwards.
    o += ",\"device\":";
    const std::string device = out_device();
    if (device.empty())
        o += "null";
    else
        rec_json_string(o, device);
    o += ",\"outputs\":[";
    const int n = out_count();
    // Times of 0 mean that the thing has not happened, and they go out as null instead of as a
    // date in 1970.
    auto time_or_null = [&o](int64_t t) {
        if (t != 0)
            json_time(o, t);
        else
            o += "null";
    };
    for (int i = 0; i < n; i++) {
        const out_state s = out_get(i);
        o += i == 0 ? "{\"output\":" : ",{\"output\":";
        rec_json_string(o, s.key);
        o += ",\"target\":";
        rec_json_string(o, s.target);
        o += s.connected ? ",\"connected\":true" : ",\"connected\":false";
        o += ",\"queued\":" + std::to_string(s.queued) + ",\"down_since\":";
        // An output that is connected has no outage, so it gives null here whatever its down_since
        // still holds.
        time_or_null(s.connected ? 0 : s.down_since);
        o += ",\"last_error\":";
        if (s.error[0] != '\0')
            rec_json_string(o, s.error);
        else
            o += "null";
        o += ",\"last_error_time\":";
        time_or_null(s.error_time);
        o += ",\"last_success\":";
        time_or_null(s.success_time);
        o += '}';
    }
    o += ']';
}

// Gives the figures of stat_rows as JSON members for programs: plain numbers where the page has
// texts, with the per-minute counts and the outputs added. The live data is the caller's copy, but
// the device and the outputs are read at the moment of the call.
std::string web_stats_json(const web_live& v, int64_t now)
{
    const mon_stats& s = v.stats;
    std::string o = "{\"bytes\":";
    append_u64(o, s.bytes);
    o += ",\"kiss_frames\":";
    append_u64(o, s.kiss_frames);
    o += ",\"packets\":";
    append_u64(o, s.packets);
    o += ",\"rejected\":{\"foreign\":" + std::to_string(s.rejects[REJECT_FOREIGN]) +
         ",\"check\":" + std::to_string(s.rejects[REJECT_CHECK]) +
         ",\"short\":" + std::to_string(s.rejects[REJECT_SHORT]) +
         ",\"long\":" + std::to_string(s.rejects[REJECT_LONG]) +
         ",\"escape\":" + std::to_string(s.rejects[REJECT_ESCAPE]) + '}';
    o += ",\"link\":{\"state\":";
    o += v.link.down ? "\"down\",\"down_since\":" : "\"up\",\"down_since\":";
    // The state and the start are separate facts: a link can be down with its start unknown, and
    // down_since is then null.
    if (v.link.down && v.link.down_since != 0)
        json_time(o, v.link.down_since);
    else
        o += "null";
    o += ",\"returns\":" + std::to_string(v.link.returns) + '}';
    o += ",\"driver\":{\"overruns\":" + std::to_string(v.link.overruns) +
         ",\"parity_errors\":" + std::to_string(v.link.parity_errors) +
         ",\"framing_errors\":" + std::to_string(v.link.framing_errors) +
         ",\"ring_overflows\":" + std::to_string(v.link.ring_overflows) + '}';
    o += ",\"archive\":{\"state\":";
    rec_json_string(o, v.archiving ? (v.archive_failing ? "error" : "on") : "off");
    o += ",\"written\":" + std::to_string(s.archive_written) +
         ",\"failed\":" + std::to_string(s.archive_failed) + '}';
    o += ",\"last_accepted\":";
    if (s.last_accepted != 0) {
        json_time(o, s.last_accepted);
        o += ",\"last_accepted_age\":" +
             std::to_string(now >= s.last_accepted ? now - s.last_accepted : 0);
    } else {
        o += "null,\"last_accepted_age\":null";
    }
    o += ",\"minutes\":[";
    // The newest minute comes first, and it is still filling when the list is made. The list has
    // STATS_MINUTES entries each time, with zeros for minutes in which nothing was counted.
    for (int ago = 0; ago < STATS_MINUTES; ago++) {
        const stats_minute m = minute_ago(s, now, ago);
        o += ago == 0 ? "{\"minute\":" : ",{\"minute\":";
        rec_json_string(o, minute_label(m.minute));
        o += ",\"frames\":" + std::to_string(m.frames) + ",\"packets\":" + std::to_string(m.packets) + '}';
    }
    o += ']';
    outputs_json(o);
    o += '}';
    return o;
}

std::string web_history_json(const std::vector<web_hist_entry>& h)
{
    std::string o = "[";
    // A rough guess of 40 characters an entry, plus the two brackets, spares most regrowth on a
    // long history. Longer entries only make the string grow.
    o.reserve(h.size() * 40 + 2);
    for (size_t i = 0; i < h.size(); i++) {
        o += i == 0 ? "{\"time\":" : ",{\"time\":";
        // The time goes out as whole seconds since 1970; the script multiplies it by 1000 for a
        // JavaScript date and drops entries whose value is null.
        o += std::to_string(h[i].time) + ",\"raw\":" + std::to_string(h[i].raw) + ",\"value\":";
        rec_json_value(o, h[i].value);
        o += '}';
    }
    o += ']';
    return o;
}

namespace {

// The two lines that introduce a metric. They go out once for each name and before its samples,
// also when no sample follows. The help text is written as it stands, so it must not hold a line
// end or a backslash.
void metric_head(std::string& o, const char* name, const char* type, const char* help)
{
    o += "# HELP ";
    o += name;
    o += ' ';
    o += help;
    o += "\n# TYPE ";
    o += name;
    o += ' ';
    o += type;
    o += '\n';
}

void metric(std::string& o, const char* name, const char* type, const char* help, uint64_t n)
{
    metric_head(o, name, type, help);
    o += name;
    o += ' ' + std::to_string(n) + '\n';
}

// A label value: backslash, quote and line end escaped.
void label_value(std::string& o, std::string_view s)
{
    for (char c : s) {
        if (c == '\\')
            o += "\\\\";
        else if (c == '"')
            o += "\\\"";
        else if (c == '\n')
            o += "\\n";
        else
            o += c;
    }
}

}  // namespace

// The device and each output's state (monitor/core/outputs.h), read now.
void output_metrics(std::string& o)
{
    const std::string device = out_device();
    metric_head(o, "orb5mon_device_info", "gauge", "The device the port opened.");
    // The device's name is carried by the label and the value is a constant 1. With no device,
    // only the introducing lines remain.
    if (!device.empty()) {
        o += "orb5mon_device_info{device=\"";
        label_value(o, device);
        o += "\"} 1\n";
    }
    const int n = out_count();
    // The states are read once and kept, so the four metrics below speak of the same moment for an
    // output, although each of them walks the list again.
    std::vector<out_state> outs;
    for (int i = 0; i < n; i++)
        outs.push_back(out_get(i));
    // Writes one metric with a line for each output. The value function may answer a negative
    // number to say that there is nothing to report, and that output is then left out; the two
    // time metrics use this for an output with no delivery or no error yet.
    auto each = [&](const char* name, const char* help, auto value, bool with_error) {
        metric_head(o, name, "gauge", help);
        for (const out_state& s : outs) {
            const int64_t x = value(s);
            if (x < 0)
                continue;
            o += name;
            o += "{output=\"";
            label_value(o, s.key);
            o += "\",target=\"";
            label_value(o, s.target);
            if (with_error) {
                o += "\",error=\"";
                label_value(o, s.error);
            }
            o += "\"} " + std::to_string(x) + '\n';
        }
    };
    each("orb5mon_output_connected", "1 while the output's last attempt got through.",
         [](const out_state& s) { return int64_t{s.connected ? 1 : 0}; }, false);
    each("orb5mon_output_queued", "Items waiting for the output.",
         [](const out_state& s) { return static_cast<int64_t>(s.queued); }, false);
    each("orb5mon_output_last_success_time_seconds", "The output's last delivery (seconds since 1970).",
         [](const out_state& s) { return s.success_time != 0 ? s.success_time : int64_t{-1}; }, false);
    each("orb5mon_output_last_error_time_seconds", "The output's last error (seconds since 1970), with its text.",
         [](const out_state& s) { return s.error_time != 0 ? s.error_time : int64_t{-1}; }, true);
}

std::string web_metrics_text(const web_layout& l, const web_live& v, const web_counts& c)
{
    const sat_profile& sat = *l.id.sat;
    const mon_stats& s = v.stats;
    std::string o;
    metric(o, "orb5mon_bytes_total", "counter", "Bytes taken from the port.", s.bytes);
    metric(o, "orb5mon_frames_total", "counter", "KISS frames the de-framer found.", s.kiss_frames);
    metric(o, "orb5mon_packets_accepted_total", "counter", "Telemetry packets accepted.", s.packets);
    metric_head(o, "orb5mon_frames_rejected_total", "counter", "Frames dropped, by reason.");
    const char* reasons[REJECT_REASONS] = {"foreign", "check", "short", "long", "escape"};
    for (int r = 0; r < REJECT_REASONS; r++)
        o += std::string("orb5mon_frames_rejected_total{reason=\"") + reasons[r] + "\"} " +
             std::to_string(s.rejects[r]) + '\n';
    // Every return follows a loss; a link down now is one loss more.
    metric(o, "orb5mon_link_losses_total", "counter", "Times the link was lost.",
           v.link.returns + (v.link.down ? 1u : 0u));
    metric(o, "orb5mon_link_returns_total", "counter", "Times the link came back.", v.link.returns);
    metric(o, "orb5mon_archive_write_errors_total", "counter", "Archive records that could not be written.",
           s.archive_failed);
    metric(o, "orb5mon_web_clients_dropped_total", "counter",
           "Event clients disconnected because they fell behind.", c.clients_dropped);
    metric(o, "orb5mon_web_clients", "gauge", "Event clients connected now.",
           static_cast<uint64_t>(c.clients));
    metric_head(o, "orb5mon_last_packet_time_seconds", "gauge",
                "Time of the newest accepted packet (seconds since 1970).");
    // Before the first packet the metric has no sample at all, because a 0 would read as a packet
    // from 1970.
    if (!v.latest.empty())
        o += "orb5mon_last_packet_time_seconds " + std::to_string(v.last_time) + '\n';
    metric_head(o, "orb5mon_channel_value", "gauge", "The newest value of each analog channel.");
    for (const web_chan& ch : l.chans) {
        // has_value and values are indexed by channel number, unlike v.taps, which follows the
        // order of l.taps. A channel that has given no value yet is left out instead of being
        // reported as 0.
        if (ch.type != CHAN_ANALOG || !v.has_value[static_cast<size_t>(ch.chan)])
            continue;
        o += "orb5mon_channel_value{channel=\"" + std::to_string(ch.chan) + "\",name=\"";
        label_value(o, sat.chan[ch.chan].name);
        o += "\",units=\"";
        label_value(o, sat.chan[ch.chan].units);
        o += "\"} ";
        const double x = v.values[static_cast<size_t>(ch.chan)];
        // The metrics format has its own words for values that are not finite, and JSON has none,
        // so these are written here and only finite numbers go on to rec_json_value.
        if (std::isnan(x))
            o += "NaN";
        else if (std::isinf(x))
            o += x > 0 ? "+Inf" : "-Inf";
        else
            rec_json_value(o, x);
        o += '\n';
    }
    output_metrics(o);
    return o;
}

// Describes a change of the link for the event stream. The script's link listener reads just the
// state and takes whatever is not "up" as a lost link. since is null while the link is up, and
// also when it is down with no start recorded.
std::string web_link_json(const com_link_info& link, int64_t now)
{
    std::string o = "{\"time\":";
    json_time(o, now);
    o += link.down ? ",\"state\":\"down\",\"since\":" : ",\"state\":\"up\",\"since\":";
    if (link.down && link.down_since != 0)
        json_time(o, link.down_since);
    else
        o += "null";
    o += ",\"returns\":" + std::to_string(link.returns) + '}';
    return o;
}

// The page's script, its requests under the dashboard's base ("": as written).
std::string page_script(const std::string& base)
{
    std::string js = PAGE_SCRIPT;
    if (base.empty())
        return js;
    // Each path is named with the code around it, so that the right call is matched and not a
    // similar text elsewhere. The base goes in just before the path's first slash: with base
    // "/sat/A", the history is asked for at /sat/A/api/history. The base must therefore begin with
    // a slash and not end with one.
    for (std::string_view path : {"fetch(\"/api/history?channel=\"", "fetch(\"/\",", "new EventSource(\"/events\")"}) {
        const size_t at = js.find(path);
        const size_t slash = path.find('/');
        // A path that is not found is skipped without a sign, and that request would then go to
        // the root instead of to the dashboard.
        if (at != std::string::npos)
            js.insert(at + slash, base);
    }
    return js;
}

// Builds the list page of a station with several satellites. It carries no script, so nothing on
// it changes until the browser loads it again.
std::string web_list_html(const std::vector<web_sat_entry>& list, const std::string& callsign, int64_t now)
{
    const std::string station = callsign.empty() ? std::string("no callsign") : callsign;
    std::string o;
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Satellites at ";
    html_text(o, station);
    // The refresh stands outside a noscript element, unlike the dashboard's, because here the
    // reload is the only thing that brings new figures to browsers with JavaScript as well.
    o += "</title>\n<meta http-equiv=\"refresh\" content=\"" + std::to_string(WEB_REFRESH_S) + "\">\n<style>";
    o += PAGE_CSS;
    o += LINK_CSS;
    o += "</style></head><body>\n<header><h1 id=\"title\">Satellites &middot; <span id=\"station\">";
    html_text(o, station);
    o += "</span></h1></header>\n<main>\n<section id=\"satellites\"><table><tr><th>Satellite</th>"
         "<th>Configuration</th><th>Packets</th><th>Last packet</th></tr>\n";
    for (const web_sat_entry& e : list) {
        o += "<tr><td><a href=\"";
        html_text(o, e.path);
        o += "\">";
        html_text(o, e.satellite);
        o += "</a></td><td>";
        html_text(o, e.config);
        o += "</td><td class=\"v\">";
        append_u64(o, e.packets);
        o += "</td><td>";
        // A last_clock of 0 marks a satellite that has sent no packet yet.
        if (e.last_clock == 0) {
            o += "none";
        } else {
            // The time shown is last_time, but the age is counted from last_clock. With last_clock
            // 988 and now 1000 it reads 12 s ago; with a last_clock later than now it reads 0.
            o += people_time(iso_time(e.last_time)) + ", " + std::to_string(std::max<int64_t>(0, now - e.last_clock)) + " s ago";
        }
        o += "</td></tr>\n";
    }
    o += "</table></section>\n</main>\n</body></html>\n";
    return o;
}

std::string web_list_json(const std::vector<web_sat_entry>& list, int64_t now)
{
    std::string o = "{\"satellites\":[";
    for (size_t i = 0; i < list.size(); i++) {
        const web_sat_entry& e = list[i];
        o += i > 0 ? ",{\"satellite\":" : "{\"satellite\":";
        rec_json_string(o, e.satellite);
        o += ",\"config\":";
        rec_json_string(o, e.config);
        o += ",\"path\":";
        rec_json_string(o, e.path);
        o += ",\"packets\":";
        append_u64(o, e.packets);
        o += ",\"last_packet\":";
        if (e.last_clock == 0) {
            // Each branch closes the entry's object itself, so the end of the list only has to
            // close the array and the outer object.
            o += "null,\"age_s\":null}";
        } else {
            json_time(o, e.last_time);
            o += ",\"age_s\":" + std::to_string(std::max<int64_t>(0, now - e.last_clock)) + "}";
        }
    }
    return o + "]}";
}

// Writes the whole dashboard from one layout and one copy of the live data. v.taps must match
// l.taps position by position. passes is finished HTML that goes in as it is; when it is empty,
// the styles and the script of the passes stay out too. The ids given to elements on the way are
// what the script uses to update them.
std::string web_page_html(const web_layout& l, const web_live& v, int64_t now, std::string_view passes)
{
    const sat_profile& sat = *l.id.sat;
    const std::string title = l.id.satellite + (l.id.callsign.empty() ? "" : " at " + l.id.callsign);
    std::string o;
    o.reserve(64 * 1024);
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html_text(o, title);
    // Only a browser without JavaScript reloads the page. For the others the events keep it
    // current, and a reload would throw away the charts and their fetched histories.
    o += "</title>\n<noscript><meta http-equiv=\"refresh\" content=\"" + std::to_string(WEB_REFRESH_S) +
         "\"></noscript>\n";
    if (l.dygraphs)
        o += "<link rel=\"stylesheet\" href=\"/dygraphs/dygraph.min.css\">\n";
    o += "<style>";
    o += PAGE_CSS;
    if (!passes.empty())
        o += WPASS_CSS;
    if (!l.base.empty())
        o += LINK_CSS;  // the way back to the list of satellites
    o += "</style></head><body>\n<header><h1 id=\"title\">";
    html_text(o, l.id.satellite);
    o += " &middot; <span id=\"station\">";
    html_text(o, l.id.callsign.empty() ? std::string("no callsign") : l.id.callsign);
    o += "</span></h1><div class=\"facts\">";
    o += "<span>Link <b id=\"link\"";
    o += v.link.down ? " class=\"bad\">" : " class=\"ok\">";
    o += link_word(v.link);
    const std::vector<std::string> out = channels_out(l, v);
    o += "</b></span><span>Limits <b id=\"limits\"";
    // The indicator turns green only after a packet has come; before that, nobody knows whether
    // the values are inside their limits, and it has no colour.
    o += out.empty() ? (v.latest.empty() ? "" : " class=\"ok\"") : " class=\"bad\"";
    o += " title=\"";
    html_text(o, joined(out));
    o += "\">";
    o += limits_word(v, out.size());
    o += "</b></span><span>Archive <b id=\"archive\"";
    o += v.archiving && v.archive_failing ? " class=\"bad\">" : ">";
    o += archive_word(v);
    o += "</b></span><span>Last packet <b id=\"last\">";
    if (v.latest.empty()) {
        o += "none</b> <b id=\"age\"></b>";
    } else {
        // The script's resync reads the age back from this element and expects a whole number
        // followed by " s ago". With another wording it would find no age and show none until the
        // next state event.
        o += people_time(iso_time(v.last_time)) + "</b> <b id=\"age\">" + std::to_string(age_of(v, now)) + " s ago</b>";
    }
    o += "</span><span>Packets <b id=\"packets\">";
    append_u64(o, v.packets);
    o += "</b></span></div>";
    // A dashboard of one of several satellites leads back to the list of them.
    if (!l.base.empty())
        o += "<nav><a href=\"/\">All satellites</a></nav>";
    o += "</header>\n<main>\n";
    o += passes;
    // Pages 0-4, each a table of its slots in slot order.
    for (int page = 0; page < TELEMETRY_PAGES; page++) {
        // The section is opened at the page's first slot, so a page without slots leaves no empty
        // table. The script's resync replaces sections by their id, so each one needs an id that
        // stays the same from load to load.
        bool open = false;
        for (size_t i = 0; i < l.taps.size(); i++) {
            const web_tap& t = l.taps[i];
            if (t.slot < 0 || page_of_slot(t.slot) != page)
                continue;
            if (!open) {
                o += "<section id=\"page" + std::to_string(page) + "\"><h2>Page " + std::to_string(page) +
                     "</h2><table><tr><th>Channel</th><th>Value</th><th>Units</th><th>Limits</th></tr>\n";
                open = true;
            }
            const slot_text st = tap_text(*l.id.sat, t, v.taps[i]);
            const tlm_channel& ch = sat.chan[t.chan];
            const web_chan* w = chan_of(l, t.chan);
            // The id s plus the slot number is how a state event finds the row. The script then
            // sets the row's class and the text of its second cell, so the value has to stay in
            // the second column.
            o += "<tr id=\"s" + std::to_string(t.slot) + "\"";
            if (st.limit == LIM_LOW || st.limit == LIM_HIGH)
                o += std::string(" class=\"") + rec_limit_text(st.limit) + "\"";
            o += " data-channel=\"" + std::to_string(t.chan) + "\"><td>";
            html_text(o, ch.name);
            o += "</td><td class=\"v\">";
            html_text(o, st.text);
            o += "</td><td class=\"u\">";
            html_text(o, ch.type == CHAN_STATUS ? "" : ch.units);
            o += "</td><td class=\"l\">";
            html_text(o, w != nullptr ? limits_text(*w) : "");
            o += "</td></tr>\n";
        }
        if (open)
            o += "</table></section>\n";
    }
    // The status pages: each bit's name and its 0/1 text.
    int shown_page = -1;
    // l.bits is sorted by slot, so the page number never goes back and each status page gets
    // exactly one section. shown_page is -1 while no table is open; a change of page closes the
    // open one, and the test after the loop closes the last.
    for (const web_bit& b : l.bits) {
        const int page = FIRST_STATUS_PAGE + b.slot / BITS_PER_PAGE;
        if (page != shown_page) {
            if (shown_page >= 0)
                o += "</table></section>\n";
            o += "<section id=\"page" + std::to_string(page) + "\"><h2>Page " + std::to_string(page) +
                 ": status</h2><table>\n";
            shown_page = page;
        }
        o += "<tr><td>";
        html_text(o, sat.bits[b.k].name);
        o += "</td><td class=\"v\" id=\"b" + std::to_string(b.k) + "\">";
        html_text(o, bit_text(*l.id.sat, b, bit_word(l, v, b)));
        o += "</td></tr>\n";
    }
    if (shown_page >= 0)
        o += "</table></section>\n";
    // The alerts, newest first, above the charts.
    o += "<section class=\"wide\" id=\"alert-list\"><h2>Alerts</h2><ul class=\"alerts\" id=\"alerts\">";
    // The newest alert is at the end of v.alerts, hence the walk backwards. The script puts later
    // ones in at the top, which keeps the same order.
    for (auto a = v.alerts.rbegin(); a != v.alerts.rend(); ++a) {
        o += "<li>";
        html_text(o, web_alert_text(*a));
        o += "</li>";
    }
    o += "</ul>";
    // The paragraph is there only while the list is empty, and the script removes it by its id
    // when the first alert arrives.
    if (v.alerts.empty())
        o += "<p class=\"note\" id=\"no-alerts\">None.</p>";
    o += "</section>\n";
    o += "<section class=\"wide\" id=\"charts\"><h2>History</h2>";
    if (!l.dygraphs)
        o += "<p class=\"note\" id=\"charts-note\">The charts need the package libjs-dygraphs; "
             "everything else is shown.</p>";
    else
        o += "<noscript><p class=\"note\">The charts need JavaScript.</p></noscript>";
    o += "<div class=\"charts\">";
    if (l.dygraphs) {
        // The data attributes carry what the script needs to make a chart: the channel to ask the
        // history for, the name and units for the labels, and the limits. The drawing box stays
        // empty until then.
        for (const web_chan& c : l.chans) {
            if (!c.history)
                continue;
            const tlm_channel& ch = sat.chan[c.chan];
            o += "<div class=\"chart-box\" data-channel=\"" + std::to_string(c.chan) + "\" data-name=\"";
            html_text(o, ch.name);
            o += "\" data-units=\"";
            html_text(o, ch.units);
            o += '"';
            // Without limits the two attributes are absent, which the script takes as a chart with
            // no limit lines and a free value range. They are written as JSON numbers because the
            // script calculates with them; the rounded text of people_value is for reading.
            if (c.has_limits) {
                std::string lo, hi;
                rec_json_value(lo, c.lo);
                rec_json_value(hi, c.hi);
                o += " data-lo=\"" + lo + "\" data-hi=\"" + hi + "\"";
            }
            o += "><h3>";
            html_text(o, ch.name);
            if (ch.units[0] != '\0') {
                o += " (";
                html_text(o, ch.units);
                o += ')';
            }
            o += "</h3><div class=\"chart\" id=\"chart" + std::to_string(c.chan) +
                 "\"></div><p class=\"chart-note\"></p></div>\n";
        }
    }
    o += "</div></section>\n";
    o += "<section id=\"stats\"><h2>Link statistics</h2><table>\n";
    for (const stat_row& r : stat_rows(v, now)) {
        o += "<tr><td>";
        o += r.label;
        // The label and the id are fixed texts of stat_rows and go out unescaped; the figure is
        // put through html_text.
        o += std::string("</td><td class=\"v") + (r.marked ? " mark" : "") + "\" id=\"st-" + r.id + "\">";
        html_text(o, r.figure);
        o += "</td></tr>\n";
    }
    o += "</table><table><tr><th>Per minute (UTC)</th><th>frames</th><th>packets</th></tr>\n";
    // The state event does not carry these counts. They change when the page is loaded again, or
    // when the script takes over the sections anew after a lost event stream.
    for (int ago = 0; ago < STATS_MINUTES; ago++) {
        const stats_minute m = minute_ago(v.stats, now, ago);
        o += "<tr><td>" + minute_label(m.minute) + "</td><td class=\"v\">" + std::to_string(m.frames) +
             "</td><td class=\"v\">" + std::to_string(m.packets) + "</td></tr>\n";
    }
    o += "</table></section>\n";
    o += "</main>\n";
    // The library has to come before the page's script, which tests once, as it runs, whether
    // Dygraph exists and makes no charts if it does not.
    if (l.dygraphs)
        o += "<script src=\"/dygraphs/dygraph.min.js\"></script>\n";
    o += "<script>";
    const std::string script = page_script(l.base);
    if (passes.empty()) {
        o += script;
    } else {
        // The passes' part goes in before the stream is first opened, inside the page's
        // scope.
        const size_t at = script.rfind("\nconnect();\n") + 1;
        o += script.substr(0, at);
        std::string passes_script = WPASS_SCRIPT;
        // The first 7 characters of the match are the word fetch, the bracket and the quote, so
        // the base lands just before the slash of the path. An empty base inserts nothing.
        if (const size_t f = passes_script.find("fetch(\"/api/passes\""); f != std::string::npos)
            passes_script.insert(f + 7, l.base);  // under the dashboard's base
        o += passes_script;
        o += script.substr(at);
    }
    o += "</script>\n</body></html>\n";
    return o;
}
