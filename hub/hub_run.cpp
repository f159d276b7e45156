// orbhub run: the recorder's loop. The hub runs the MQTT library's loop itself, in the
// library's "threaded" mode without its thread: the acknowledgement (PUBACK) of each QoS 1
// message is only queued while the message is handed over, and reaches the socket when
// the hub calls the library's write step. The hub calls it only when every message read
// is committed, so the broker never hears of a message before it is recorded: messages
// read in one burst are committed (in one transaction, or into PostgreSQL in batches sent
// while the hub reads on), then acknowledged together. A hub
// killed at any moment leaves its unacknowledged messages with the broker, which sends
// them again to the same client id (persistent session); a message recorded but not yet
// acknowledged comes again and adds nothing, since a reception is recorded once.
// While the database is away, the acknowledgements of what was read wait in the
// library's queue, and the hub keeps its connection alive by PINGREQs of its own,
// written to the connection past that queue.
// Beside each packet topic <topic>/packet the hub takes <topic>/pass (the stations' pass
// records) and <topic>/station (where each station is): few messages, each recorded in a
// transaction of its own once the packets read with it are, and acknowledged with them.
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>

#include "hub/hub.h"
#include "share/net_libs.h"

namespace {

constexpr size_t HUB_BATCH = 1000;  // messages read before a commit, at most
constexpr int KEEPALIVE = 30;       // seconds
constexpr int RETRY_MAX_MS = 5000;  // the longest wait between tries of broker or database
constexpr size_t SEND_MIN = 64;     // messages read before a batch is sent ahead, at least

struct hub_state {
    const hub_options* opt = nullptr;
    const mosquitto_calls* lib = nullptr;
    mosquitto* mosq = nullptr;
    hub_db* db = nullptr;
    std::string db_name;
    std::vector<hub_reception> pending;  // read and not committed: their PUBACKs wait
    std::vector<std::string> topics;     // the topic of each pending message
    std::vector<hub_pass> passes;        // pass records read and not committed
    std::vector<hub_station> stations;   // station objects read and not committed
    size_t sent = 0;                     // pending sent ahead (the first ones)
    bool in_flight = false;              // a batch sent ahead is not answered yet
    bool ahead_failed = false;           // a batch sent ahead was not committed
    std::string ahead_why;               // its reason (recording again reports its own)
    uint64_t seen = 0;                   // messages handed over by the library
    int connack = -1;                    // the broker's answer to the last CONNECT; -1: none yet
    bool established = false;            // a session was accepted once in this run
    bool out_clean = false;              // the library's last write left nothing half sent
    int unanswered = 0;                  // connections closed before the broker answered, in a row
    std::string library_error;           // the library's last error line (TLS reasons)
    hub_counts counts{};
    volatile sig_atomic_t stop_signal = 0;  // set by the handler of SIGINT and SIGTERM
};

// The one run of the process (its signal handler and the library's callbacks reach it).
hub_state hs;

// Whether topic ends in /name.
bool topic_is(std::string_view topic, std::string_view name)
{
    return topic.size() > name.size() + 1 && topic.ends_with(name) && topic[topic.size() - name.size() - 1] == '/';
}

void on_signal(int s)
{
    hs.stop_signal = s;
}

void on_message(mosquitto*, void*, const mosquitto_message* m)
{
    hs.seen++;
    hs.counts.messages++;
    hub_reception r;
    std::string why;
    std::string_view payload(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    std::string_view topic = m->topic;
    if (topic_is(topic, "pass") || topic_is(topic, "station")) {
        bool pass = topic_is(topic, "pass");
        hub_pass p;
        hub_station s;
        int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        if (pass ? hub_parse_pass(topic, payload, p, why) : hub_parse_station(topic, payload, now, s, why)) {
            if (pass)
                hs.passes.push_back(std::move(p));
            else
                hs.stations.push_back(std::move(s));
            return;
        }
        hs.counts.refused++;
        std::fprintf(stderr, "orbhub: %s: %s; not recorded\n", m->topic, why.c_str());
        return;
    }
    if (!hub_parse_message(m->topic, payload, r, why)) {
        hs.counts.refused++;
        std::fprintf(stderr, "orbhub: %s: %s; not recorded\n", m->topic, why.c_str());
        return;
    }
    hs.pending.push_back(std::move(r));
    hs.topics.emplace_back(m->topic);
}

void on_connect(mosquitto* mosq, void*, int rc)
{
    hs.connack = rc;
    hs.unanswered = 0;
    if (rc != 0)
        return;
    hs.established = true;
    std::fprintf(stderr, "orbhub: connected to %s:%d\n", hs.opt->host.c_str(), hs.opt->port);
    for (const std::string& t : hs.opt->topics) {
        hs.lib->subscribe(mosq, nullptr, t.c_str(), 1);
        // The pass records and the stations beside the packets of each packet topic.
        if (topic_is(t, "packet")) {
            std::string base = t.substr(0, t.size() - std::string_view("packet").size());
            hs.lib->subscribe(mosq, nullptr, (base + "pass").c_str(), 1);
            hs.lib->subscribe(mosq, nullptr, (base + "station").c_str(), 1);
        }
    }
}

void on_log(mosquitto*, void*, int level, const char* text)
{
    if (level == MOSQ_LOG_ERR)
        hs.library_error = text;
}

// The library's text for rc, without its closing full stop.
std::string lib_error(int rc)
{
    std::string t = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : hs.lib->strerror(rc);
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// Waits ms milliseconds, or less when a signal comes.
void pause_ms(int ms)
{
    if (!hs.stop_signal)
        poll(nullptr, 0, ms);
}

// Sends a PINGREQ past the library's queue, which holds acknowledgements not to be sent
// yet: only between two whole packets (the library's last write left nothing half sent)
// and when the connection takes it at once. True when sent.
bool ping_past_queue()
{
    int fd = hs.lib->socket(hs.mosq);
    if (fd < 0 || !hs.out_clean)
        return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0)
        return false;
    static const unsigned char PINGREQ[2] = {0xC0, 0x00};
    if (auto* ssl = static_cast<SSL*>(hs.lib->ssl_get(hs.mosq)))
        return SSL_write(ssl, PINGREQ, sizeof PINGREQ) == static_cast<int>(sizeof PINGREQ);
    return send(fd, PINGREQ, sizeof PINGREQ, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof PINGREQ);
}

// Waits ms milliseconds (less when a signal comes) while the database is away, keeping
// the broker's connection alive: a PINGREQ at once and every half keep-alive after, so
// the broker never takes the hub for gone. Nothing is read meanwhile; the broker's
// answers wait in the socket for the loop.
void pause_keeping_alive(int ms)
{
    using clock = std::chrono::steady_clock;
    static clock::time_point last_ping{};
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (!hs.stop_signal) {
        auto now = clock::now();
        if (now - last_ping >= std::chrono::seconds(KEEPALIVE / 2) && ping_past_queue())
            last_ping = now;
        if (now >= end)
            return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        pause_ms(static_cast<int>(std::min<long long>(left, 1000)));
    }
}

// Sending ahead: while the database records the messages sent, each batch a transaction
// of its own, the hub reads on; what it read meanwhile goes when the answer is here
// (SEND_MIN at least, or all that is left when last). Nothing is acknowledged before
// every batch of the burst is committed. With last, waits for every answer.
void send_ahead(bool last)
{
    if (hs.db == nullptr || !hub_db_sends_ahead(hs.db) || hs.ahead_failed)
        return;
    for (;;) {
        if (hs.in_flight) {
            if (!last && !hub_db_sent_done(hs.db))
                return;
            hs.in_flight = false;
            if (hub_db_sent_result(hs.db, hs.counts.fresh, hs.ahead_why) != 0) {
                hs.ahead_failed = true;
                return;
            }
            hs.counts.commits++;
        }
        size_t unsent = hs.pending.size() - hs.sent;
        if (unsent == 0 || (!last && unsent < SEND_MIN))
            return;
        if (hub_db_send(hs.db, std::span(hs.pending).subspan(hs.sent), hs.ahead_why) != 0) {
            hs.ahead_failed = true;
            return;
        }
        hs.sent = hs.pending.size();
        hs.in_flight = true;
        if (!last)
            return;
    }
}

// Ends the burst's sending ahead: true when every pending message is committed.
bool ahead_done()
{
    bool ahead = hs.db != nullptr && hub_db_sends_ahead(hs.db);
    if (ahead)
        send_ahead(true);
    bool all = ahead && !hs.ahead_failed;
    hs.sent = 0;
    hs.in_flight = false;
    hs.ahead_failed = false;
    if (!all)
        return false;
    hs.counts.recorded += hs.pending.size();
    hs.pending.clear();
    hs.topics.clear();
    return true;
}

// The pending messages of a transaction the database refused, each in a transaction
// of its own: those it takes are recorded, those it refuses are logged, counted and
// dropped like any bad message (their acknowledgements go with the rest). HUB_REC_OK
// when none is left, or HUB_REC_AWAY with why set when the database failed otherwise
// (the messages not yet recorded stay pending).
int record_each(std::string& why)
{
    size_t done = 0;
    int r = HUB_REC_OK;
    for (; done < hs.pending.size(); done++) {
        std::vector<hub_reception> one = {hs.pending[done]};
        uint64_t fresh = 0;
        r = hub_db_begin(hs.db, why) == 0 ? hub_db_record(hs.db, one, fresh, why) : HUB_REC_AWAY;
        if (r == HUB_REC_OK)
            r = hub_db_commit(hs.db, why);
        if (r == HUB_REC_OK) {
            hs.counts.recorded++;
            hs.counts.fresh += fresh;
            hs.counts.commits++;
            continue;
        }
        hub_db_rollback(hs.db);
        if (r != HUB_REC_REFUSED)
            break;
        hs.counts.refused++;
        std::fprintf(stderr, "orbhub: %s: the database refused it: %s; not recorded\n", hs.topics[done].c_str(),
                     why.c_str());
    }
    hs.pending.erase(hs.pending.begin(), hs.pending.begin() + static_cast<std::ptrdiff_t>(done));
    hs.topics.erase(hs.topics.begin(), hs.topics.begin() + static_cast<std::ptrdiff_t>(done));
    return hs.pending.empty() ? HUB_REC_OK : r;
}

// Runs attempt (one try on the open database: true when done) until it is done, opening
// the database again and backing off between tries; the trouble is told once, and its
// end. False when a signal came first.
bool with_database(bool (*attempt)(std::string& why))
{
    int wait = 250;
    bool told = false;
    for (;;) {
        std::string why;
        if (hs.db == nullptr && hub_db_open(hs.db_name, hs.db, why) != HUB_DB_OK)
            hs.db = nullptr;
        if (hs.db != nullptr && attempt(why)) {
            if (told)
                std::fprintf(stderr, "orbhub: database %s back\n", hs.db_name.c_str());
            return true;
        }
        if (!told)
            std::fprintf(stderr, "orbhub: database: %s; trying again, messages wait in the broker\n", why.c_str());
        told = true;
        hub_db_close(hs.db);
        hs.db = nullptr;
        if (hs.stop_signal)
            return false;
        pause_keeping_alive(wait);
        wait = std::min(wait * 2, RETRY_MAX_MS);
        if (hs.stop_signal)
            return false;
    }
}

// One try at the pending batch in one transaction (a value refused: each reception in
// one of its own).
bool record_pending_once(std::string& why)
{
    if (hub_db_begin(hs.db, why) != 0)
        return false;
    uint64_t fresh = 0;
    int r = hub_db_record(hs.db, hs.pending, fresh, why);
    if (r == HUB_REC_OK)
        r = hub_db_commit(hs.db, why);
    if (r == HUB_REC_OK) {
        hs.counts.recorded += hs.pending.size();
        hs.counts.fresh += fresh;
        hs.counts.commits++;
        hs.pending.clear();
        hs.topics.clear();
    } else {
        hub_db_rollback(hs.db);
    }
    // A value refused is the message's fault, not the database's: trying the
    // transaction again would fail the same way for ever.
    if (r == HUB_REC_REFUSED)
        r = record_each(why);
    return r == HUB_REC_OK;
}

// Records the pending messages: sent ahead, or in one transaction. A database that fails is closed and
// opened again until the transaction is committed; the messages meanwhile stay here
// (at most HUB_BATCH) and unacknowledged, and nothing more is read. False when a signal
// came before they could be recorded.
bool record_pending()
{
    // A batch sent ahead and not committed is recorded again with the rest: the
    // receptions it may have stored add nothing the second time.
    if (ahead_done())
        return true;
    return with_database(record_pending_once);
}

// One try at the pass records and stations read, each in a transaction of its own (one
// the database refuses is told and dropped like a bad message).
bool record_extras_once(std::string& why)
{
    int r = HUB_REC_OK;
    while (r == HUB_REC_OK && (!hs.passes.empty() || !hs.stations.empty())) {
        bool pass = !hs.passes.empty();
        r = hub_db_begin(hs.db, why) == 0 ? HUB_REC_OK : HUB_REC_AWAY;
        if (r == HUB_REC_OK)
            r = pass ? hub_db_record_pass(hs.db, hs.passes.front(), why)
                     : hub_db_record_station(hs.db, hs.stations.front(), why);
        if (r == HUB_REC_OK)
            r = hub_db_commit(hs.db, why);
        if (r != HUB_REC_OK)
            hub_db_rollback(hs.db);
        if (r == HUB_REC_OK || r == HUB_REC_REFUSED) {
            if (r == HUB_REC_OK) {
                hs.counts.recorded++;
                hs.counts.commits++;
            } else {
                hs.counts.refused++;
                std::fprintf(stderr, "orbhub: the %s of %s: the database refused it: %s; not recorded\n",
                             pass ? "pass" : "station",
                             pass ? hs.passes.front().station.c_str() : hs.stations.front().callsign.c_str(),
                             why.c_str());
            }
            if (pass)
                hs.passes.erase(hs.passes.begin());
            else
                hs.stations.erase(hs.stations.begin());
            r = HUB_REC_OK;
        }
    }
    return r == HUB_REC_OK;
}

// Records the pass records and stations read until every one is in; a database that
// fails is opened again as for the packets. False when a signal came before they could
// be recorded.
bool record_extras()
{
    return with_database(record_extras_once);
}

// Sends what the library has queued (acknowledgements, subscriptions, pings). Only
// called when no message read is uncommitted.
int write_queued()
{
    int rc = hs.lib->want_write(hs.mosq) ? hs.lib->loop_write(hs.mosq, 1) : MOSQ_ERR_SUCCESS;
    hs.out_clean = rc == MOSQ_ERR_SUCCESS && !hs.lib->want_write(hs.mosq);
    return rc;
}

// The status for a connection that failed, or -1 to try again. made: the connection
// was made before it failed (the broker is there and closed it).
int connection_failed(int rc, bool made = true)
{
    if (hs.connack > 0) {
        std::fprintf(stderr, "orbhub: the broker %s:%d refused the hub: %s\n", hs.opt->host.c_str(),
                     hs.opt->port, hs.lib->connack_string(hs.connack));
        return HUB_REFUSED;
    }
    // A broker that closes every connection of a first session before it answers the
    // CONNECT is no MQTT port without TLS: a TLS port (or another service) most likely,
    // and no number of tries mends that. Three in a row, so that a broker restarting
    // just then is not taken for one.
    if (made && !hs.established && hs.connack < 0 && rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS &&
        ++hs.unanswered >= 3) {
        std::fprintf(stderr, "orbhub: the broker %s:%d closed the connection before it answered%s\n",
                     hs.opt->host.c_str(), hs.opt->port,
                     hs.opt->access.tls ? "" : " (a TLS port? then --tls)");
        return HUB_REFUSED;
    }
    if (rc == MOSQ_ERR_TLS && !hs.established) {
        std::fprintf(stderr, "orbhub: TLS to %s:%d failed, the broker's certificate not verified%s%s\n",
                     hs.opt->host.c_str(), hs.opt->port, hs.library_error.empty() ? "" : ": ",
                     hs.library_error.c_str());
        return HUB_TLS;
    }
    return -1;
}

// Connects (again) until the broker takes the connection or a signal comes. HUB_OK, or
// the status to end with.
int connect_broker(bool first)
{
    int wait = 250;
    bool told = false;
    while (!hs.stop_signal) {
        hs.connack = -1;
        hs.library_error.clear();
        int rc = first ? hs.lib->connect(hs.mosq, hs.opt->host.c_str(), hs.opt->port, KEEPALIVE)
                       : hs.lib->reconnect(hs.mosq);
        bool made = rc == MOSQ_ERR_SUCCESS;
        first = first && !made;
        if (rc == MOSQ_ERR_SUCCESS)
            rc = write_queued();
        if (rc == MOSQ_ERR_SUCCESS)
            return HUB_OK;
        if (int st = connection_failed(rc, made); st >= 0)
            return st;
        if (!told && hs.unanswered == 0) {
            std::fprintf(stderr, "orbhub: broker %s:%d: %s; trying again\n", hs.opt->host.c_str(), hs.opt->port,
                         lib_error(rc).c_str());
            told = true;
        }
        pause_ms(wait);
        wait = std::min(wait * 2, RETRY_MAX_MS);
    }
    return HUB_OK;
}

int loop()
{
    if (int st = connect_broker(true); st != HUB_OK)
        return st;
    while (!hs.stop_signal) {
        int fd = hs.lib->socket(hs.mosq);
        if (fd < 0) {
            if (int st = connect_broker(false); st != HUB_OK)
                return st;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (hs.lib->want_write(hs.mosq))
            p.events |= POLLOUT;
        int n = poll(&p, 1, 1000);
        int rc = MOSQ_ERR_SUCCESS;
        if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Read while messages come, up to the batch.
            for (;;) {
                uint64_t before = hs.seen;
                rc = hs.lib->loop_read(hs.mosq, 1);
                if (rc != MOSQ_ERR_SUCCESS || hs.seen == before ||
                    hs.pending.size() + hs.passes.size() + hs.stations.size() >= HUB_BATCH)
                    break;
                send_ahead(false);
            }
        }
        if (!hs.pending.empty() && !record_pending())
            return HUB_OK;  // stopped while the database was away: nothing acknowledged
        if ((!hs.passes.empty() || !hs.stations.empty()) && !record_extras())
            return HUB_OK;
        if (hs.connack > 0 || (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)) {
            if (int st = connection_failed(rc); st >= 0)
                return st;
            // A first connection closed unanswered is told once it is clear why.
            if (rc != MOSQ_ERR_SUCCESS && hs.unanswered == 0)
                std::fprintf(stderr, "orbhub: broker %s:%d: %s; connecting again\n", hs.opt->host.c_str(),
                             hs.opt->port, lib_error(rc).c_str());
            if (hs.unanswered > 0)
                pause_ms(500 * hs.unanswered);  // a broker starting gets its time
            continue;
        }
        rc = write_queued();
        if (rc == MOSQ_ERR_SUCCESS)
            hs.lib->loop_misc(hs.mosq);
        else if (int st = connection_failed(rc); st >= 0)
            return st;
    }
    return HUB_OK;
}

}  // namespace

int hub_run(const hub_options& opt)
{
    hs = hub_state{};
    hs.opt = &opt;
    hs.db_name = hub_db_name(opt);
    std::string why;
    int r = hub_db_open(hs.db_name, hs.db, why);
    if (r != HUB_DB_OK) {
        std::fprintf(stderr, "orbhub: database %s: %s\n", hs.db_name.c_str(), why.c_str());
        return HUB_NO_DB;
    }
    orb_report report;
    hs.lib = net_mosquitto(&report);
    if (hs.lib == nullptr) {
        std::fprintf(stderr, "orbhub: %s\n", report.message);
        hub_db_close(hs.db);
        return HUB_USAGE;
    }
    hs.lib->lib_init();
    std::string id = opt.client_id;
    if (id.empty()) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        id = std::string("orbhub-") + host;
    }
    // A persistent session: the broker keeps the subscription and what comes for it
    // while the hub is away, and sends again what the hub did not acknowledge.
    hs.mosq = hs.lib->create(id.c_str(), false, nullptr);
    if (hs.mosq == nullptr || mqtt_access_set(hs.lib, hs.mosq, opt.access, &report) != 0) {
        std::fprintf(stderr, "orbhub: %s\n", hs.mosq == nullptr ? "cannot make an MQTT client" : report.message);
        hub_db_close(hs.db);
        return HUB_USAGE;
    }
    hs.lib->threaded_set(hs.mosq, true);
    hs.lib->connect_callback_set(hs.mosq, on_connect);
    hs.lib->message_callback_set(hs.mosq, on_message);
    hs.lib->log_callback_set(hs.mosq, on_log);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGINT})
        sigaction(s, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    hs.stop_signal = 0;

    int status = loop();
    // The last messages read are committed and acknowledged before the end.
    if (status == HUB_OK && hs.pending.empty() && hs.passes.empty() && hs.stations.empty() &&
        hs.lib->socket(hs.mosq) >= 0) {
        write_queued();
        hs.lib->disconnect(hs.mosq);
        write_queued();
    }
    std::fprintf(stderr, "orbhub: %llu messages, %llu recorded (%llu new frames) in %llu transactions, %llu refused\n",
                 static_cast<unsigned long long>(hs.counts.messages),
                 static_cast<unsigned long long>(hs.counts.recorded),
                 static_cast<unsigned long long>(hs.counts.fresh),
                 static_cast<unsigned long long>(hs.counts.commits),
                 static_cast<unsigned long long>(hs.counts.refused));
    hs.lib->destroy(hs.mosq);
    hs.lib->lib_cleanup();
    hub_db_close(hs.db);
    return status;
}
