// MQTT publishing of a station: every accepted telemetry packet as one JSON object (the
// record orbexport writes, plus the station's callsign) on <topic>/packet, and the newest
// retained on <topic>/latest, QoS 1. The broker's connection lives in the MQTT library's
// own network thread; packets wait in a bounded queue, so a broker that is down or slow
// costs only packets, never reception.
#pragma once

#include <cstdint>
#include <string>

#include "base/orb_report.h"

constexpr int MQTT_QUEUE = 10000;  // packets waiting for the broker; the oldest go first

struct mqtt_counts {
    uint64_t queued;     // packets handed to the publisher
    uint64_t dropped;    // oldest packets dropped from a full queue
    uint64_t published;  // packets handed to the broker's connection
};

// Starts the publisher for host:port on topic (its packets on topic/packet, the newest on
// topic/latest), the satellite's name ("Quill-5"), the configuration's name and the
// station's callsign (empty: null in the records). Connects in the background and keeps
// reconnecting. 0, or -1 with report set.
int mqtt_start(const std::string& host, int port, const std::string& topic,
               const std::string& satellite, const std::string& config, const std::string& callsign,
               orb_report* report);
// Queues one accepted packet (len bytes) of the given time; never waits for the broker.
// Does nothing when the publisher is not running.
void mqtt_packet(const uint8_t* packet, int16_t len, int32_t time);
// Stops the publisher (what is still queued is dropped) and its connection.
void mqtt_stop();
mqtt_counts mqtt_figures();
