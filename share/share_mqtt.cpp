// The MQTT publisher: the receive loop copies each accepted packet into a fixed queue;
// a publisher thread decodes the oldest into its JSON record and hands it to the MQTT
// library while the broker is connected and few publications wait for their answer.
#include "share/share_mqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "monitor/packets/packets.h"
#include "record/packet_record.h"
#include "share/net_libs.h"

namespace {

// Publications handed to the library and not yet answered, at most: the library's own
// queue stays this small, so the bound of memory is the queue here.
constexpr int MAX_UNANSWERED = 64;

struct queued_packet {
    uint64_t seq;  // the packet's number, from 1
    int32_t time;
    int16_t len;
    uint8_t bytes[FRAME_BUF_SIZE];
};

struct publisher {
    bool running = false;
    mosquitto* mosq = nullptr;
    const mosquitto_calls* lib = nullptr;  // libmosquitto, loaded by mqtt_start
    std::string topic_packet, topic_latest, callsign;
    rec_ident ident;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    bool connected = false;
    int unanswered = 0;
    std::vector<queued_packet> queue;  // a ring of MQTT_QUEUE
    size_t head = 0, count = 0;
    uint64_t queued = 0, dropped = 0, published = 0;
};

publisher pub;

void on_connect(mosquitto*, void*, int rc)
{
    std::lock_guard<std::mutex> g(pub.lock);
    pub.connected = rc == 0;
    // What the library still held is sent again by it or lost with the old session;
    // either way the count starts afresh so that publishing never stalls on it.
    pub.unanswered = 0;
    pub.changed.notify_all();
}

void on_disconnect(mosquitto*, void*, int)
{
    std::lock_guard<std::mutex> g(pub.lock);
    pub.connected = false;
}

void on_publish(mosquitto*, void*, int)
{
    std::lock_guard<std::mutex> g(pub.lock);
    if (pub.unanswered > 0)
        pub.unanswered--;
    pub.changed.notify_all();
}

// The record of one packet as text: orbexport's JSON line, plus the station.
std::string packet_record(const queued_packet& q, rec_packet& decoded)
{
    rec_decode_packet(q.bytes, q.len, static_cast<uint32_t>(q.time), decoded);
    std::string station = "\"station\":";
    if (pub.callsign.empty())
        station += "null";
    else
        rec_json_string(station, pub.callsign);
    std::string text;
    rec_packet_json(text, decoded, pub.ident, station);
    return text;
}

void publisher_thread()
{
    static rec_packet decoded;  // large: kept out of the thread's stack
    queued_packet q;
    std::unique_lock<std::mutex> g(pub.lock);
    for (;;) {
        pub.changed.wait(g, [] {
            return pub.stop || (pub.connected && pub.count > 0 && pub.unanswered < MAX_UNANSWERED);
        });
        if (pub.stop)
            return;
        q = pub.queue[pub.head];
        g.unlock();
        std::string text = packet_record(q, decoded);
        int rc = pub.lib->publish(pub.mosq, nullptr, pub.topic_packet.c_str(),
                                   static_cast<int>(text.size()), text.data(), 1, false);
        if (rc == MOSQ_ERR_SUCCESS)
            pub.lib->publish(pub.mosq, nullptr, pub.topic_latest.c_str(),
                              static_cast<int>(text.size()), text.data(), 1, true);
        g.lock();
        if (rc != MOSQ_ERR_SUCCESS) {
            // Not taken (the connection went away meanwhile): the packet stays first in
            // the queue, unless a full queue has dropped it already, and waits for the next
            // connection.
            pub.connected = false;
            continue;
        }
        // The producer may have overwritten the slot taken (dropping it as the oldest);
        // only a packet still first is removed.
        if (pub.count > 0 && pub.queue[pub.head].seq == q.seq) {
            pub.head = (pub.head + 1) % MQTT_QUEUE;
            pub.count--;
        }
        pub.unanswered += 2;
        pub.published++;
    }
}

}  // namespace

int mqtt_start(const std::string& host, int port, const std::string& topic,
               const std::string& satellite, const std::string& config, const std::string& callsign,
               orb_report* report)
{
    if (pub.running)
        return orb_fail(report, -1, "already running");
    pub.lib = net_mosquitto(report);
    if (pub.lib == nullptr)
        return -1;
    pub.lib->lib_init();
    std::string id = "orb5mon-" + std::to_string(getpid());
    pub.mosq = pub.lib->create(id.c_str(), true, nullptr);
    if (pub.mosq == nullptr)
        return orb_fail(report, -1, "cannot make a client");
    pub.lib->connect_callback_set(pub.mosq, on_connect);
    pub.lib->disconnect_callback_set(pub.mosq, on_disconnect);
    pub.lib->publish_callback_set(pub.mosq, on_publish);
    pub.lib->reconnect_delay_set(pub.mosq, 1, 30, true);
    pub.topic_packet = topic + "/packet";
    pub.topic_latest = topic + "/latest";
    pub.ident = {satellite, config};
    pub.callsign = callsign;
    pub.queue.assign(MQTT_QUEUE, queued_packet{});
    pub.head = pub.count = 0;
    pub.stop = false;
    pub.connected = false;
    // A broker that is down now is no fault: the network thread keeps trying.
    pub.lib->connect_async(pub.mosq, host.c_str(), port, 30);
    if (int rc = pub.lib->loop_start(pub.mosq); rc != MOSQ_ERR_SUCCESS) {
        orb_fail(report, -1, "%s", pub.lib->strerror(rc));
        pub.lib->destroy(pub.mosq);
        pub.mosq = nullptr;
        return -1;
    }
    pub.thread = std::thread(publisher_thread);
    pub.running = true;
    return 0;
}

void mqtt_packet(const uint8_t* packet, int16_t len, int32_t time)
{
    if (!pub.running || len <= 0 || len > FRAME_BUF_SIZE)
        return;
    {
        std::lock_guard<std::mutex> g(pub.lock);
        if (pub.count == MQTT_QUEUE) {
            pub.head = (pub.head + 1) % MQTT_QUEUE;
            pub.count--;
            pub.dropped++;
        }
        queued_packet& q = pub.queue[(pub.head + pub.count) % MQTT_QUEUE];
        q.seq = pub.queued + 1;
        q.time = time;
        q.len = len;
        std::memcpy(q.bytes, packet, static_cast<size_t>(len));
        pub.count++;
        pub.queued++;
    }
    pub.changed.notify_one();
}

void mqtt_stop()
{
    if (!pub.running)
        return;
    {
        std::lock_guard<std::mutex> g(pub.lock);
        pub.stop = true;
    }
    pub.changed.notify_all();
    pub.thread.join();
    pub.lib->disconnect(pub.mosq);
    pub.lib->loop_stop(pub.mosq, false);
    pub.lib->destroy(pub.mosq);
    pub.mosq = nullptr;
    pub.lib->lib_cleanup();
    pub.running = false;
}

mqtt_counts mqtt_figures()
{
    std::lock_guard<std::mutex> g(pub.lock);
    return {pub.queued, pub.dropped, pub.published};
}
