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
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/orb_queue.h"
#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/app/sats.h"
#include "monitor/core/config.h"
#include "monitor/core/messages.h"
#include "monitor/core/outputs.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "orbit/orbit_cache.h"
#include "record/packet_record.h"
#include "serial/serial.h"
#include "share/share_alerts.h"
#include "share/share_elements.h"
#include "share/share_health.h"
#include "share/share_kiss.h"
#include "share/share_mqtt.h"
#include "share/share_notify.h"
#include "share/share_pass.h"
#include "share/share_sids.h"
#include "share/share_web.h"
#include "share/share_web_passes.h"
#include "share/station.h"

namespace {

// The station's settings while its outputs start (the table's start calls read them).
struct start_args {
    const station_settings& st;
    const mon_cmdline& cmd;
    std::span<const station_sat> sats;  // the satellites (they outlive the outputs)
};

// One output of the station. start: 1 when the station file does not ask for it, 0 when
// it started, -1 when it did not (the line to tell in failure); stop ends it; health is
// its hand-off's counts (taken, dropped, waiting); frame takes every KISS frame, packet
// every accepted packet, decoded (either null: not wanted). Whether it runs is the
// station's run's (station_run::on).
struct station_output {
    const char* name;
    int (*start)(const start_args& a, std::string& failure);
    void (*stop)();
    oq_counts (*health)();
    void (*frame)(const uint8_t* frame, int16_t m);
    void (*packet)(const rec_decoded_ptr& d);
};

int start_kiss(const start_args& a, std::string& failure);
int start_web(const start_args& a, std::string& failure);
int start_mqtt(const start_args& a, std::string& failure);
int start_sids(const start_args& a, std::string& failure);
int start_passes(const start_args& a, std::string& failure);
int start_alerts(const start_args& a, std::string& failure);
int start_elements(const start_args& a, std::string& failure);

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
const station_output outputs[] = {
    {"KISS server", start_kiss, kiss_server_stop, kiss_health, kiss_server_frame, nullptr},
    {"web view", start_web, web_stop, web_health, nullptr, web_packet},
    {"MQTT", start_mqtt, mqtt_stop, mqtt_queue, nullptr, mqtt_packet},
    {"SiDS upload", start_sids, sids_stop, sids_queue, nullptr, sids_packet},
    {"passes", start_passes, pass_stop, pass_queue, pass_frame, pass_packet},
    {"elements", start_elements, elem_stop, elem_counts, nullptr, nullptr},
    {"alerts", start_alerts, alert_stop, alert_queue, nullptr, alert_packet},
};
constexpr int OUTPUT_COUNT = static_cast<int>(sizeof outputs / sizeof outputs[0]);
enum { OUT_KISS, OUT_WEB, OUT_MQTT, OUT_SIDS, OUT_PASSES, OUT_ELEMENTS, OUT_ALERTS };

constexpr size_t LOG_QUEUE = 64;  // log lines waiting for the main thread; the oldest go first

// The station's run, one per process as the monitor's outputs are.
struct station_run {
    bool on[OUTPUT_COUNT] = {};  // output i of the table runs
    // The station alerts' settings, kept until the port is set up and the watch starts.
    health_settings health;
    alert_settings alert_names;
    // The satellites as every decoded packet names them, with their tables; they live
    // until the program ends.
    std::vector<station_sat> sats;
    // Whether any running output takes packets (no decoded packet is made otherwise).
    bool packets_wanted = false;
    // The log of the alerts and of what goes wrong with them (see log_line).
    orb_queue<std::string> log_lines{LOG_QUEUE, oq_full::drop_oldest};
    std::atomic<bool> log_waiting{false};  // set after a put, so a turn looks only when told
    int log_wake = -1;                     // an eventfd the loops' wait polls
};
station_run run;

// Whether output i runs.
bool running(int i)
{
    return run.on[i];
}


void on_frame(void*, const uint8_t* frame, int16_t m)
{
    for (int i = 0; i < OUTPUT_COUNT; i++)
        if (run.on[i] && outputs[i].frame != nullptr)
            outputs[i].frame(frame, m);
}

// The packet decoded once on the receive path, shared by every output; the last of them
// to let it go frees it.
void on_packet(void*, const rec_decoded_ptr& d)
{
    for (int i = 0; i < OUTPUT_COUNT; i++)
        if (run.on[i] && outputs[i].packet != nullptr)
            outputs[i].packet(d);
}

// The log of the alerts and of what goes wrong with them, told on the main thread: the
// alert thread queues each line and wakes the loop, whose next turn hands the lines to
// mon_tell, so they reach standard error (the journal under a service manager) and the
// screen's message line, which takes their place when standard error is the screen's
// terminal.

void log_line(const std::string& line)
{
    run.log_lines.put("orb5mon: " + line);
    run.log_waiting.store(true);
    uint64_t one = 1;
    ssize_t w = write(run.log_wake, &one, sizeof one);
    (void)w;  // a full counter wakes the loop all the same
}

// The queued lines to mon_tell (main thread), or to standard error once the screen is gone.
void tell_logged(bool screen)
{
    if (!run.log_waiting.load())
        return;
    uint64_t count;
    ssize_t r = read(run.log_wake, &count, sizeof count);
    (void)r;  // nothing to read: the lines were taken at an earlier turn
    // Cleared before the lines are taken: a line put meanwhile is taken now or at the
    // next turn, never left behind.
    run.log_waiting.store(false);
    std::deque<std::string> lines;
    run.log_lines.take_all(lines);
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
    if (running(OUT_PASSES))
        pass_turn();
    if (running(OUT_WEB))
        web_idle();
}

// A station alert: to the alerts' consumers, URL and command when the alerts run; else
// only an output that went down (or came back) and a pass that heard nothing (or the
// next that was heard) are logged, as the screen shows the rest already (LINK DOWN,
// ARCHIVE ERR).
void station_alert(const alert_record& r)
{
    if (running(OUT_ALERTS))
        alert_station(r);
    else if ((r.kind == "output" && (r.config.empty() || r.config == run.sats[0].ident.config)) ||
             r.kind == "pass")
        log_line(alert_log_text(r));  // an output's, raised for each of several satellites, told once
}

// An AOS or LOS line: on the message line for its ten seconds, and in the log.
void tell_pass(const std::string& line)
{
    mon_tell(line.c_str(), MSG_LOG);
}

// A refusal of an output, told like a start-up fault (kept for the statistics page).
void tell_refusal(const std::string& line)
{
    mon_tell(line.c_str(), MSG_KEEP);
}

// The loops' longest sleep while the run.health is watched: an outage is told within its
// second even when nothing else happens. The web view asks for a turn at once when a
// burst left its newest state unsent.
int turn_wait(void*)
{
    if (running(OUT_WEB) && web_wait_ms() == 0)
        return 0;
    return HEALTH_TURN_MS;
}

// The port is set up: its name is known, and the watch of the station's run.health begins.
void on_ready(void*, int port)
{
    if (port < 0)
        return;
    run.health.port = port;
    run.health.device = com_port_name(port);
    out_set_device(run.health.device.c_str());
    run.health.archive = mon.archiving;
    health_start(run.health, run.alert_names, station_alert, tell_refusal);
}

void log_alert(void*, const alert_record& r)
{
    log_line(alert_log_text(r));
}

void publish_alert(void*, const alert_record& r)
{
    mqtt_alert(r.config, r.topic, r.json);
}

void show_alert(void*, const alert_record& r)
{
    web_send_event("alert", r.json, r.config);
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
        if (run.on[i])
            outputs[i].stop();
        run.on[i] = false;
        // What the alerts logged until they stopped is told before the rest stop.
        if (i == OUT_ALERTS)
            tell_logged(false);
    }
    run.packets_wanted = false;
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
    const station_sat& first = a.sats[0];
    web_ident id{first.ident.satellite, first.ident.config, st.callsign, first.prof};
    if (a.sats.size() > 1)
        id.sats = a.sats;
    web_access access;
    // The passes are shown when the station file gives its place and the elements.
    wpass_settings passes;
    const bool orbit = st.has_latitude && st.has_longitude && !st.elements.empty();
    if (orbit) {
        passes.satellite = id.satellite;
        passes.config = id.config;
        passes.norad = first.prof->norad;
        passes.station = {st.latitude, st.longitude, st.altitude};
        passes.min_elevation = st.min_elevation;
        passes.downlink = st.downlink;
        passes.elements = st.elements;
        // The data directory is set again later by start-up, from the same SATDATA.
        set_archive_dir();
        passes.report = std::string(mon.archive_prefix) + PASS_REPORT_FILE;
    }
    if (web_access_read(st.http_password_file, st.http_tls_cert, st.http_tls_key, st.metrics_open,
                        access, &why) == 0 &&
        web_start(st.http_host, st.http_port, a.cmd.port, id, &why, access, orbit ? &passes : nullptr) == 0)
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
    if (mqtt_start(st.mqtt_host, port, topic, a.sats, st.callsign, access, &why) == 0)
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
    bool numbered = true;
    for (const station_sat& one : a.sats)
        numbered = numbered && one.prof->norad > 0;
    if (st.callsign.empty() || !st.has_latitude || !st.has_longitude || !numbered) {
        failure = "orb5mon: SiDS upload to " + shown +
                  " needs callsign, latitude, longitude and o norad; nothing is uploaded";
        return -1;
    }
    // The data directory is set again later by start-up, from the same SATDATA.
    set_archive_dir();
    orb_report why;
    sids_station s{st.sids_url, st.callsign, st.latitude, st.longitude, a.sats[0].prof->norad, {}};
    if (a.sats.size() > 1)
        for (const station_sat& one : a.sats)
            s.norads.push_back({one.ident.config, one.prof->norad});
    if (sids_start(s, mon.archive_prefix, &why) == 0)
        return 0;
    failure = "orb5mon: SiDS upload to " + shown + " not started: " + why.message;
    return -1;
}

// The pass watch runs when the station file gives the elements and the station's place.
// Its reports go beside the archive, in the data directory.
int start_passes(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.elements.empty() || !st.has_latitude || !st.has_longitude)
        return 1;
    set_archive_dir();
    pass_settings ps;
    ps.station = {st.latitude, st.longitude, st.altitude};
    ps.callsign = st.callsign;
    ps.elements = st.elements;
    ps.min_elevation = st.min_elevation;
    ps.downlink = st.downlink;
    ps.deaf_elevation = st.deaf_elevation;
    ps.path = std::string(mon.archive_prefix) + PASS_FILE;
    ps.alert = station_alert;
    ps.tell = tell_pass;
    ps.log = log_line;
    // Each satellite's passes, named as its decoded packets name it.
    std::vector<pass_sat> sats;
    for (const station_sat& one : a.sats)
        sats.push_back({one.prof, &one.ident});
    if (run.log_wake < 0)
        run.log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    orb_report why;
    std::string skipped;
    if (pass_start(ps, sats, skipped, &why) != 0) {
        failure = std::string("orb5mon: passes not started: ") + why.message;
        return -1;
    }
    if (!skipped.empty())
        tell_not_started("orb5mon: no passes of " + skipped + ": no element set in " + st.elements);
    return 0;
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
    as.satellite = a.sats[0].ident.satellite;
    as.config = a.sats[0].ident.config;
    as.station = st.callsign;
    as.sat = a.sats[0].prof;
    if (a.sats.size() > 1) {
        as.sats = a.sats;
        as.state_dir = mon.archive_prefix;
    }
    if (run.log_wake < 0)
        run.log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    alert_log_hook = log_line;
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

// The element refresh: a thread of its own that fetches elements_url into the element
// cache of the data folder once a day; what it does is logged like the alerts' lines.
int start_elements(const start_args& a, std::string& failure)
{
    const station_settings& st = a.st;
    if (st.elements_url.empty())
        return 1;
    // The data directory is set again later by start-up, from the same SATDATA.
    set_archive_dir();
    elem_settings s;
    s.url = st.elements_url;
    s.dir = orbit_cache_dir(mon.archive_prefix);
    for (const station_sat& one : a.sats)
        if (one.prof->norad > 0)
            s.norads.push_back(one.prof->norad);
    s.agent = std::string("orb5mon/") + ORB_VERSION;
    if (run.log_wake < 0)
        run.log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    orb_report why;
    if (elem_start(s, log_line, &why) == 0)
        return 0;
    failure = "orb5mon: element refresh from " + station_masked_url(st.elements_url) + " not started: " + why.message;
    return -1;
}

}  // namespace

int station_satellites(std::vector<std::string>& configs)
{
    // A faulty file names no satellite here: station_start tells its fault and ends the
    // start, as it always did.
    const std::string path = station_file_path();
    station_settings st;
    orb_report error;
    if (path.empty() || station_read(path.c_str(), st, &error) != STATION_OK)
        return 0;
    configs = st.satellites;
    return 0;
}

int station_start(const mon_cmdline& cmd, std::span<mon_sat* const> msats)
{
    std::vector<station_sat> list;
    for (const mon_sat* s : msats)
        list.push_back({s->prof, s->own});
    const int status = station_start_sats(cmd, list);
    // Each satellite's decoded packets name its entry in the outputs' list, once there is
    // one (no output runs otherwise).
    for (size_t i = 0; i < msats.size() && i < run.sats.size(); i++)
        msats[i]->ident = &run.sats[i].ident;
    return status;
}

int station_start_sats(const mon_cmdline& cmd, std::span<const station_sat> list)
{
    if (list.empty())
        return 0;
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
    run.health.after = st.health_after;
    run.sats.assign(list.begin(), list.end());
    run.alert_names.satellite = run.sats[0].ident.satellite;
    run.alert_names.config = run.sats[0].ident.config;
    run.alert_names.station = st.callsign;
    if (run.sats.size() > 1)
        run.alert_names.sats = run.sats;
    const start_args args{st, cmd, run.sats};
    bool any = false;
    for (int i = 0; i < OUTPUT_COUNT; i++) {
        std::string failure;
        int r = outputs[i].start(args, failure);
        if (r < 0)
            tell_not_started(failure);
        run.on[i] = r == 0;
        any = any || run.on[i];
        run.packets_wanted = run.packets_wanted || (run.on[i] && outputs[i].packet != nullptr);
    }
    if (any) {
        // Packets are decoded for the outputs only when one of them takes them.
        mon_listener l{nullptr, on_frame, run.packets_wanted ? on_packet : nullptr};
        // A turn looks at the station's run.health and hands on the alerts' log lines and
        // the web view's look at the state.
        l.turn = on_turn;
        l.ready = on_ready;
        l.wait_ms = turn_wait;
        if (run.log_wake < 0)
            run.log_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        l.wake_fd = run.log_wake;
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
        mon_end_hook = stop_outputs;
    }
    return 0;
}

int station_outputs(station_output_health* out)
{
    int n = 0;
    for (int i = 0; i < OUTPUT_COUNT; i++) {
        if (!run.on[i] || n >= STATION_OUTPUTS_MAX)
            continue;
        const oq_counts c = outputs[i].health();
        out[n++] = {outputs[i].name, c.taken, c.dropped, c.depth};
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
    // The configurations a start would load: the station file's satellites, else the
    // command line's.
    std::vector<std::string> configs;
    station_satellites(configs);
    if (configs.empty())
        configs.emplace_back(mon.cfg_name);
    cfg_result all;
    std::vector<std::string> sources;  // each configuration's source address, in order
    for (const std::string& config : configs) {
        sat_profile sat;  // read only to be checked
        cfg_result one = load_config(sat, config.c_str());
        all.diags.insert(all.diags.end(), one.diags.begin(), one.diags.end());
        all.status = all.status != 0 ? all.status : one.status;
        sources.emplace_back(ax25_filter_of(sat).source.text);
    }
    int count = 0;
    if (std::string path = station_file_path(); !path.empty()) {
        station_settings st;
        orb_report first;
        station_read(path.c_str(), st, &first, &all);
    }
    for (const cfg_diag& d : all.diags) {
        if (std::string line = cfg_diag_line(d); !line.empty()) {
            std::printf("%s\n", line.c_str());
            count++;
        }
    }
    // Two satellites of one address would end a start: told as a start tells it.
    for (size_t a = 0; a < sources.size(); a++)
        for (size_t b = a + 1; b < sources.size(); b++)
            if (sources[a] == sources[b]) {
                std::printf("orb5mon: satellites %s and %s have the same source address %s\n",
                            configs[a].c_str(), configs[b].c_str(), sources[a].c_str());
                count++;
            }
    return count > 0 ? 1 : 0;
}
