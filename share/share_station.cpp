// The station's start hook and the listener that feeds the outputs.
#include "share/share_station.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor/app/listeners.h"
#include "monitor/app/monitor.h"
#include "monitor/core/messages.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "record/packet_record.h"
#include "share/share_kiss.h"
#include "share/share_mqtt.h"
#include "share/share_sids.h"
#include "share/share_web.h"
#include "share/station.h"

namespace {

bool kiss_on = false, mqtt_on = false, sids_on = false, web_on = false;

void on_frame(void*, const uint8_t* frame, int16_t m)
{
    if (kiss_on)
        kiss_server_frame(frame, m);
}

void on_packet(void*, const uint8_t* ax25, int16_t n, const uint8_t* packet, int16_t len, int32_t time)
{
    if (mqtt_on)
        mqtt_packet(packet, len, time);
    if (sids_on)
        sids_frame(ax25, n);
    if (web_on)
        web_packet(packet, len, time);
}

void on_idle(void*)
{
    if (web_on)
        web_idle();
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
    kiss_server_stop();
    web_stop();
    mqtt_stop();
    sids_stop();
}

}  // namespace

int station_start(const mon_cmdline& cmd)
{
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
    // Only live KISS reception has frames to share; playback and the other modes read
    // the file (so that a fault in it is found) and start nothing.
    if (cmd.mode != 'p' || cmd.playback != nullptr)
        return 0;
    orb_report why;
    if (st.kiss_port != 0) {
        if (kiss_server_start(st.kiss_host, st.kiss_port, &why) == 0)
            kiss_on = true;
        else
            tell_not_started("orb5mon: KISS server on " + st.kiss_host + ":" +
                             std::to_string(st.kiss_port) + " not started: " + why.message);
    }
    if (st.http_port != 0) {
        web_ident id{rec_satellite_name(mon.satnum), mon.cfg_name, st.callsign};
        if (web_start(st.http_host, st.http_port, cmd.port, id, &why) == 0)
            web_on = true;
        else
            tell_not_started("orb5mon: web view on " + st.http_host + ":" +
                             std::to_string(st.http_port) + " not started: " + why.message);
    }
    if (!st.mqtt_host.empty()) {
        std::string topic = st.mqtt_topic.empty() ? std::string("orbtools/") + mon.cfg_name : st.mqtt_topic;
        if (mqtt_start(st.mqtt_host, st.mqtt_port, topic, rec_satellite_name(mon.satnum), mon.cfg_name,
                       st.callsign, &why) == 0)
            mqtt_on = true;
        else
            tell_not_started("orb5mon: MQTT to " + st.mqtt_host + ":" + std::to_string(st.mqtt_port) +
                             " not started: " + why.message);
    }
    if (!st.sids_url.empty()) {
        std::string shown = station_masked_url(st.sids_url);
        if (st.callsign.empty() || !st.has_latitude || !st.has_longitude || mon.norad <= 0) {
            tell_not_started("orb5mon: SiDS upload to " + shown +
                             " needs callsign, latitude, longitude and o norad; nothing is uploaded");
        } else {
            // The data directory is set again later by start-up, from the same SATDATA.
            set_archive_dir();
            sids_station s{st.sids_url, st.callsign, st.latitude, st.longitude, mon.norad};
            if (sids_start(s, mon.archive_prefix, &why) == 0)
                sids_on = true;
            else
                tell_not_started("orb5mon: SiDS upload to " + shown + " not started: " + why.message);
        }
    }
    if (kiss_on || mqtt_on || sids_on || web_on) {
        mon_add_listener({nullptr, on_frame, on_packet, on_idle});
        // The outputs stop when the program ends: made now, this goes at the end before
        // the outputs' own state, made earlier.
        struct stopper {
            ~stopper() { stop_outputs(); }
        };
        static stopper stop_at_end;
        // quit_monitor stops them before it exits: the web view's threads use objects
        // of its library made while it served, which exit lets go before stop_at_end.
        mon_end_hook = stop_outputs;
    }
    return 0;
}
