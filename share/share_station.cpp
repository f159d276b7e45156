// The station's start hook, the table of its outputs and the listener that feeds them:
// each accepted packet is decoded once here, on the receive loop, and the one decoded
// packet is handed by reference to every output that runs.
#include "share/share_station.h"
#include "sat/sat_profile.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "base/orb_queue.h"
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/core/config.h"
#include "monitor/core/messages.h"
#include "monitor/core/outputs.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "record/packet_record.h"
#include "serial/serial.h"
#include "share/share_alerts.h"
#include "share/share_health.h"
#include "share/share_kiss.h"
#include "share/share_mqtt.h"
#include "share/share_notify.h"
#include "share/share_sids.h"
#include "share/share_web.h"
#include "share/station.h"

namespace {

// The station's settings while its outputs start (the table's start calls read them).
struct start_args {
    const station_settings& st;
    const mon_cmdline& cmd;
    const sat_profile& sat;  // the satellite (outlives the outputs)
};

// One output of the station. start: 1 when the station file does not ask for it, 0 when
// it started, -1 when it did not (the line to tell in failure); stop ends it; health is
// its hand-off's counts (taken, dropped, waiting); frame takes every KISS frame, packet
// every accepted packet, decoded (either null: not wanted). on: it runs.
struct station_output {
    const char* name;
    int (*start)(const start_args& a, std::string& failure);
    void (*stop)();
    oq_counts (*health)();
    void (*frame)(const uint8_t* frame, int16_t m);
    void (*packet)(const rec_decoded_ptr& d);
    bool on;
};

int start_kiss(const start_args& a, std::string& failure);
int start_web(const start_args& a, std::string& failure);
int start_mqtt(const start_args& a, std::string& failure);
int start_sids(const start_args& a, std::string& failure);
int start_alerts(const start_args& a, std::string& failure);

// The KISS server's and the web view's hand-offs are rings of their own, lock-free on the
// loop's side, that refuse when full; their counts are read from their figures (the web
// view's taken are its snapshots, one per packet and one per idle look).
oq_counts kiss_health()
{
    const kiss_server_counts n = kiss_server_figures();
    return {n.frames - n.ring_drops, n.ring_drops, 0};
}

oq_counts web_health()
{
    const web_counts n = web_figures();
    return {n.snapshots, n.ring_drops, 0};
}


// In the order they start: the alerts come last, as they hand their alerts to MQTT and
// the web view when those run; they stop in the reverse order.
station_output outputs[] = {
    {"KISS server", start_kiss, kiss_server_stop, kiss_health, kiss_server_frame, nullptr, false},
    {"web view", start_web, web_stop, web_health, nullptr, web_packet, false},
    {"MQTT", start_mqtt, mqtt_stop, mqtt_queue, nullptr, mqtt_packet, false},
    {"SiDS upload", start_sids, sids_stop, sids_queue, nullptr, sids_packet, false},
    {"alerts", start_alerts, alert_stop, alert_queue, nullptr, alert_packet, false},
};
constexpr int OUTPUT_COUNT = static_cast<int>(sizeof outputs / sizeof outputs[0]);
enum { OUT_KISS, OUT_WEB, OUT_MQTT, OUT_SIDS, OUT_ALERTS };

// Whether output i runs.
bool running(int i)
{
    return outputs[i].on;
}

// The station alerts' settings, kept until the port is set up and the watch starts.
health_settings health;
alert_settings alert_names;
// The satellite as every decoded packet names it, and its tables; both live until the
// program ends.
rec_ident satellite;
const sat_profile* station_sat = nullptr;
// Whether any running output takes packets (the decode is skipped otherwise).
bool packets_wanted = false;

void on_frame(void*, const uint8_t* frame, int16_t m)
{
    for (const station_output& o : outputs)
        if (o.on && o.frame != nullptr)
            o.frame(frame, m);
}

void on_packet(void*, const uint8_t* ax25, int16_t n, const uint8_t* packet, int16_t len,
               int32_t time)
{
    if (!packets_wanted)
        return;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // Decoded once, shared by every output; the last of them to let it go frees it.
    const rec_decoded_ptr d =
        rec_decode_accepted(*station_sat, ax25, n, packet, len, time, ms, &satellite);
    if (d == nullptr)
        return;
    for (const station_output& o : outputs)
        if (o.on && o.packet != nullptr)
            o.packet(d);
}

// The log of the alerts and of what goes wrong with them, told on the main thread: the
// alert thread queues each line and wakes the loop, whose next turn hands the lines to
// mon_tell, so they reach standard error (the journal under a service manager) and the
// screen's message line, which takes their place when standard error is the screen's
// terminal.
constexpr size_t LOG_QUEUE = 64;  // lines waiting for the main thread; the oldest go first
orb_queue<std::string> log_lines{LOG_QUEUE, oq_full::drop_oldest};
std::atomic<bool> log_waiting{false};  // set after a put, so a turn looks only when told
int log_wake = -1;  // an eventfd the loops' wait polls

void log_line(const std::string& line)
{
    log_lines.put("orb5mon: " + line);
    log_waiting.store(true);
    uint64_t one = 1;
    ssize_t w = write(log_wake, &one, sizeof one);
    (void)w;  // a full counter wakes the loop all the same
}

// The queued lines to mon_tell (main thread), or to standard error once the screen is gone.
void tell_logged(bool screen)
{
    if (!log_waiting.load())
        return;
    uint64_t count;
    ssize_t r = read(log_wake, &count, sizeof count);
    (void)r;  // nothing to read: the lines were taken at an earlier turn
    // Cleared before the lines are taken: a line put meanwhile is taken now or at the
    // next turn, never left behind.
    log_waiting.store(false);
    std::deque<std::string> lines;
    log_lines.take_all(lines);
    for (const std::string& line : lines) {
        if (screen)
            mon_tell(line.c_str(), MSG_LOG);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void on_turn(void*)
{
    health_look();
    tell_logged(true);
    if (running(OUT_WEB))
        web_idle();
}

// A station alert: to the alerts' consumers, URL and command when the alerts run; else
// only an output that went down (or came back) is logged, as the screen shows the rest
// already (LINK DOWN, ARCHIVE ERR).
void station_alert(const alert_record& r)
{
    if (running(OUT_ALERTS))
        alert_station(r);
    else if (r.kind == "output")
        log_line(alert_log_text(r));
}

// A refusal of an output, told like a start-up fault (kept for the statistics page).
void tell_refusal(const std::string& line)
{
    mon_tell(line.c_str(), MSG_KEEP);
}

// The loops' longest sleep while the health is watched: an outage is told within its
// second even when nothing else happens. The web view asks for a turn at once when a
// burst left its newest state unsent.
int turn_wait(void*)
{
    if (running(OUT_WEB) && web_wait_ms() == 0)
        return 0;
    return HEALTH_TURN_MS;
}

// The port is set up: its name is known, and the watch of the station's health begins.
void on_ready(void*, int port)
{
    if (port < 0)
        return;
    health.port = port;
    health.device = com_port_name(port);
    out_set_device(health.device.c_str());
    health.archive = mon.archiving;
    health_start(health, alert_names, station_alert, tell_refusal);
}

void log_alert(void*, const alert_record& r)
{
    log_line(alert_log_text(r));
}

void publish_alert(void*, const alert_record& r)
{
    mqtt_alert(r.topic, r.json);
}

void show_alert(void*, const alert_record& r)
{
    web_send_event("alert", r.json);
}

// An output that did not start: told on standard error now and on the screen's message
// line once it is up, and kept for the statistics page.
void tell_not_started(const std::string& text)
{
    mon_tell(text.c_str(), MSG_KEEP);
}

void stop_outputs()
{
    mon_clear_listeners();
    health_stop();
    for (int i = OUTPUT_COUNT - 1; i >= 0; i--) {
        if (outputs[i].on)
            outputs[i].stop();
        outputs[i].on = false;
        // What the alerts logged until they stopped is told before the rest stop.
        if (i == OUT_ALERTS)
            tell_logged(false);
    }
    packets_wanted = false;
    out_reset();
}

int start_kiss(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.kiss_port == 0)
        return 1;
    orb_report why;
    if (kiss_server_start(st.kiss_host, st.kiss_port, &why) == 0)
        return 0;
    failure = "orb5mon: KISS server on " + st.kiss_host + ":" + std::to_string(st.kiss_port) +
              " not started: " + why.message;
    return -1;
}

int start_web(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.http_port == 0)
        return 1;
    orb_report why;
    web_ident id{rec_satellite_name(a.sat.satnum), mon.cfg_name, st.callsign, &a.sat};
    web_access access;
    if (web_access_read(st.http_password_file, st.http_tls_cert, st.http_tls_key, st.metrics_open,
                        access, &why) == 0 &&
        web_start(st.http_host, st.http_port, a.cmd.port, id, &why, access) == 0)
        return 0;
    failure = "orb5mon: web view on " + st.http_host + ":" + std::to_string(st.http_port) +
              " not started: " + why.message;
    return -1;
}

int start_mqtt(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.mqtt_host.empty())
        return 1;
    orb_report why;
    std::string topic = st.mqtt_topic.empty() ? std::string("orbtools/") + mon.cfg_name
                                              : st.mqtt_topic;
    mqtt_access access{st.mqtt_user, st.mqtt_password, st.mqtt_tls, st.mqtt_ca};
    int port = station_mqtt_port(st);
    if (mqtt_start(st.mqtt_host, port, topic, rec_satellite_name(a.sat.satnum), mon.cfg_name,
                   st.callsign, access, &why) == 0)
        return 0;
    failure = "orb5mon: MQTT to " + st.mqtt_host + ":" + std::to_string(port) +
              " not started: " + why.message;
    return -1;
}

int start_sids(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.sids_url.empty())
        return 1;
    std::string shown = station_masked_url(st.sids_url);
    if (st.callsign.empty() || !st.has_latitude || !st.has_longitude || a.sat.norad <= 0) {
        failure = "orb5mon: SiDS upload to " + shown +
                  " needs callsign, latitude, longitude and o norad; nothing is uploaded";
        return -1;
    }
    // The data directory is set again later by start-up, from the same SATDATA.
    set_archive_dir();
    orb_report why;
    sids_station s{st.sids_url, st.callsign, st.latitude, st.longitude, a.sat.norad};
    if (sids_start(s, mon.archive_prefix, &why) == 0)
        return 0;
    failure = "orb5mon: SiDS upload to " + shown + " not started: " + why.message;
    return -1;
}

int start_alerts(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (!st.alerts)
        return 1;
    alert_settings as;
    as.after = st.alert_after;
    as.hold = st.alert_hold;
    as.deadband = st.alert_deadband;
    as.repeat = st.alert_repeat;
    // The channels' states live in the data directory, beside the archive (set again
    // later by start-up, from the same SATDATA).
    set_archive_dir();
    as.state_path = std::string(mon.archive_prefix) + ALERT_STATE_FILE;
    as.url = st.alert_url;
    as.command = st.alert_command;
    as.satellite = rec_satellite_name(a.sat.satnum);
    as.config = mon.cfg_name;
    as.station = st.callsign;
    as.sat = &a.sat;
    log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    alert_set_log_hook(log_line);
    alert_add_consumer(log_alert, nullptr);
    if (running(OUT_MQTT))
        alert_add_consumer(publish_alert, nullptr);
    if (running(OUT_WEB))
        alert_add_consumer(show_alert, nullptr);
    orb_report why;
    if (alert_start(as, &why) == 0)
        return 0;
    failure = std::string("orb5mon: alerts not started: ") + why.message;
    return -1;
}

}  // namespace

int station_start(const mon_cmdline& cmd, const sat_profile& sat)
{
    // The service manager's notifications need no station file.
    if (orb_report n; notify_start(&n) < 0)
        tell_not_started(std::string("orb5mon: no notifications to the service manager: ") +
                         n.message);
    std::string path = station_file_path();
    if (path.empty())
        return 0;
    station_settings st;
    orb_report error;
    int r = station_read(path.c_str(), st, &error);
    if (r == STATION_BAD) {
        std::fprintf(stderr, "orb5mon: %s\n", error.message);
        return 1;
    }
    if (r != STATION_OK)
        return 0;
    // The configuration's diagnostics were told before the station file was read; under
    // config_errors = stop any of them ends the start here, before a port or a screen.
    if (st.config_errors_stop && mon_config_told() > 0) {
        std::fprintf(stderr,
                     "orb5mon: %d configuration fault%s and config_errors = stop: not started\n",
                     mon_config_told(), mon_config_told() == 1 ? "" : "s");
        return 1;
    }
    // Only live KISS reception has frames to share; playback and the other modes read
    // the file (so that a fault in it is found) and start nothing.
    if (cmd.mode != 'p' || cmd.playback != nullptr)
        return 0;
    health.after = st.health_after;
    alert_names.satellite = rec_satellite_name(sat.satnum);
    alert_names.config = mon.cfg_name;
    alert_names.station = st.callsign;
    satellite = {rec_satellite_name(sat.satnum), mon.cfg_name};
    station_sat = &sat;
    const start_args args{st, cmd, sat};
    bool any = false;
    for (station_output& o : outputs) {
        std::string failure;
        int r = o.start(args, failure);
        if (r < 0)
            tell_not_started(failure);
        o.on = r == 0;
        any = any || o.on;
        packets_wanted = packets_wanted || (o.on && o.packet != nullptr);
    }
    if (any) {
        mon_listener l{nullptr, on_frame, on_packet};
        // A turn looks at the station's health and hands on the alerts' log lines and
        // the web view's look at the state.
        l.turn = on_turn;
        l.ready = on_ready;
        l.wait_ms = turn_wait;
        if (log_wake < 0)
            log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        l.wake_fd = log_wake;
        mon_add_listener(l);
        // The outputs stop when the program ends: made now, this goes at the end before
        // the outputs' own state, made earlier.
        struct stopper {
            ~stopper()
            {
                stop_outputs();
            }
        };
        static stopper stop_at_end;
        // quit_monitor stops them before it exits: the web view's threads use objects
        // of its library made while it served, which exit lets go before stop_at_end.
        mon_set_end_hook(stop_outputs);
    }
    return 0;
}

int station_outputs(station_output_health* out)
{
    int n = 0;
    for (const station_output& o : outputs) {
        if (!o.on || n >= STATION_OUTPUTS_MAX)
            continue;
        const oq_counts c = o.health();
        out[n++] = {o.name, c.taken, c.dropped, c.depth};
    }
    return n;
}

int station_check(int argc, char** argv)
{
    // The options of a start, read as a start reads them, so that a unit gives both the
    // same line; what a start says of them it says here too, on standard error. They are
    // no diagnostic of the files and leave the status as it is. Nothing else of a start
    // runs: no port, no screen, no output, no notification.
    mon_cmdline cmd;
    take_command_line(argc, argv, cmd);
    if (cmd.playback != nullptr)
        std::fclose(cmd.playback);
    if (!cmd.fault.empty())
        std::fprintf(stderr, "%s\n", cmd.fault.c_str());
    mon.raw_counts = cmd.raw_counts;
    sat_profile sat;  // read only to be checked
    cfg_result all = load_config(sat, mon.cfg_name);
    if (std::string path = station_file_path(); !path.empty()) {
        station_settings st;
        orb_report first;
        station_read(path.c_str(), st, &first, &all);
    }
    int count = 0;
    for (const cfg_diag& d : all.diags) {
        if (std::string line = cfg_diag_line(d); !line.empty()) {
            std::printf("%s\n", line.c_str());
            count++;
        }
    }
    return count > 0 ? 1 : 0;
}
