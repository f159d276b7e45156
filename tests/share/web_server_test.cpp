// The web view's server in this process, over loopback sockets: the state after a burst
// that overran the ring, state events only on a change past the byte counters, the
// threads it runs, slow clients beside a new visitor, the password file and its checks,
// the refusal of an address other than loopback without one, and the view of a station
// of two satellites (its list and dashboards, a burst of both, and a real browser).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_sat.h"
#include "monitor/core/config.h"
#include "sat/sat_profile.h"
#include "monitor/core/settings.h"
#include "monitor/core/stats.h"
#include "share/share_web.h"
#include "share/share_web_passes.h"
#include "support/ports.h"
#include "support/run.h"
#include "tools/frames.h"

namespace {

// mkpasswd -m sha-512 of "secret" and "hunter2".
constexpr const char* OPS_HASH =
    "$6$saltsaltsalt1234$dtxmlxeVqETZAXDiGjM3F08.IhI21yWjIUwkj8N4k68tFPNzB8dV9Hdgi6NuUGjrhzLc9V.BoyEEcHx3QIz5d0";
constexpr const char* ANN_HASH =
    "$6$othersaltsalt123$V07n4c/nr.KTrJq6S4AB7WckjE.6EfZDgnKoMJ1peoP2s34akHkTq79osu44RMn/M.uNJr837Sqy6KDQt6WcH/";

void load_example()
{
    static bool loaded = false;
    if (loaded)
        return;
    setenv("SATCFG", ORB_SOURCE_DIR "/examples", 1);
    (void)load_config(test_sat(), mon.cfg_name);
    loaded = true;
}

// The view on a free loopback port, stopped at the end of the case.
struct served {
    int port = 0;
    explicit served(const web_access& a = {}, const wpass_settings* passes = nullptr)
    {
        load_example();
        stats_reset();
        orb_report why;
        EXPECT_EQ(
            web_start("127.0.0.1", 0, 0, {"Quill-5", "orb5mon", "N0CALL", &test_sat()}, &why, a, passes), 0)
            << why.message;
        port = web_port();
    }
    ~served() { web_stop(); }
};

struct reply {
    int status = 0;
    std::string head, body;
};

// Sends raw on a new connection and reads to its close (bounded).
reply ask(int port, const std::string& raw)
{
    reply r;
    const int fd = connect_loopback(port);
    if (fd < 0)
        return r;
    (void)!send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string all;
    const auto until = std::chrono::steady_clock::now() + TEST_WAIT_BOUND;
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    r.head = all.substr(0, end);
    r.body = end == std::string::npos ? "" : all.substr(end + 4);
    if (all.starts_with("HTTP/1.1 "))
        r.status = std::atoi(all.c_str() + 9);
    return r;
}

reply get(int port, const std::string& path, const std::string& more = "")
{
    return ask(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + more + "Connection: close\r\n\r\n");
}

// The packet the receive path would hand over, decoded as the station's listener
// decodes it.
rec_decoded_ptr decoded(uint32_t time, uint16_t battery)
{
    const uint16_t words[] = {0x2000, battery};
    const std::vector<uint8_t> p = frame_packet(time, words);
    const int16_t n = static_cast<int16_t>(p.size());
    return rec_decode_accepted(test_sat(), p.data(), n, p.data(), n, static_cast<int32_t>(time), 0, nullptr);
}

// A decoded packet handed over, with the statistics the receive path keeps.
void hand_over(const rec_decoded_ptr& d)
{
    stats.bytes += 40;
    stats.kiss_frames++;
    stats.packets++;
    web_packet(d);
}

int threads_now()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

constexpr uint32_t T0 = 1797800700;

// A burst far larger than the ring, then the one turn of the loop the view asks for:
// what the view serves is the newest packet and the receive path's counts.
TEST(WebServer, BurstLeavesNoStaleState)
{
    served s;
    ASSERT_GT(s.port, 0);
    EXPECT_EQ(web_wait_ms(), -1);
    constexpr int N = 3000;
    // Decoded before the burst, so that it comes at the loop's own speed.
    std::vector<rec_decoded_ptr> burst;
    for (int i = 0; i < N; i++)
        burst.push_back(decoded(T0 + static_cast<uint32_t>(i), static_cast<uint16_t>(1000 + i % 2000)));
    for (const rec_decoded_ptr& d : burst)
        hand_over(d);
    EXPECT_EQ(web_wait_ms(), 0);
    web_idle();
    EXPECT_EQ(web_wait_ms(), -1);
    // 2026-12-20T21:05:00Z + 2999 s.
    const std::string newest = "\"time\":\"2026-12-20T21:54:59Z\"";
    EXPECT_TRUE(eventually([&] { return get(s.port, "/api/latest").body.starts_with("{" + newest); }))
        << get(s.port, "/api/latest").body;
    EXPECT_TRUE(eventually([&] {
        return get(s.port, "/api/stats").body.starts_with("{\"bytes\":120000,\"kiss_frames\":3000,\"packets\":3000,");
    })) << get(s.port, "/api/stats").body;
    // The page's header: the packets and the newest packet's time as the page is given them.
    const std::string page = get(s.port, "/").body;
    EXPECT_NE(page.find("<b id=\"last\">2026-12-20 21:54:59 UTC</b>"), std::string::npos);
    EXPECT_NE(page.find("<b id=\"packets\">3000</b>"), std::string::npos);
    EXPECT_GT(web_figures().ring_drops, 0u);
}

// A connection to the view on port with its request of /events sent; -1 when either
// failed.
int open_events(int port)
{
    const int fd = connect_loopback(port);
    const std::string ask = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    if (fd >= 0 && send(fd, ask.data(), ask.size(), 0) != static_cast<ssize_t>(ask.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// An /events client's blocks after its header, until want are in (bounded).
std::vector<std::string> events_until(int fd, std::string& data, size_t want)
{
    std::vector<std::string> blocks;
    const auto until = std::chrono::steady_clock::now() + TEST_WAIT_BOUND;
    while (std::chrono::steady_clock::now() < until) {
        blocks.clear();
        size_t at = data.find("\r\n\r\n");
        at = at == std::string::npos ? data.size() : at + 4;
        for (size_t end; (end = data.find("\n\n", at)) != std::string::npos; at = end + 2)
            blocks.push_back(data.substr(at, end - at));
        if (blocks.size() >= want)
            break;
        pollfd p{fd, POLLIN, 0};
        char buf[65536];
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, static_cast<size_t>(n));
        }
    }
    return blocks;
}

// A start again after a burst: the ring's drops are counted on, and the new start's
// first packet reaches a stream at once, as /api/latest gives it (its hub is woken).
TEST(WebServer, StartAgainCountsOnAndServesAtOnce)
{
    std::vector<rec_decoded_ptr> burst;
    for (int i = 0; i < 3000; i++)
        burst.push_back(decoded(T0 + static_cast<uint32_t>(i), 1000));
    uint64_t drops = 0;
    {
        served s;
        for (const rec_decoded_ptr& d : burst)
            hand_over(d);
        web_idle();
        drops = web_figures().ring_drops;
        EXPECT_GT(drops, 0u);
    }
    served s;
    EXPECT_EQ(web_figures().ring_drops, drops);
    const int fd = open_events(s.port);
    ASSERT_GE(fd, 0);
    std::string data;
    ASSERT_EQ(events_until(fd, data, 1).size(), 1u);
    ASSERT_TRUE(eventually([] { return web_figures().clients == 1; }));
    hand_over(decoded(T0 + 5000, 1500));
    // The packet's event, whatever came before it (a state event, a comment).
    std::string packet;
    for (size_t want = 2; want < 8 && packet.empty(); want++) {
        const std::vector<std::string> b = events_until(fd, data, want);
        for (const std::string& e : b)
            if (e.starts_with("event: packet\n"))
                packet = e;
        if (b.size() < want)
            break;
    }
    close(fd);
    EXPECT_EQ(packet, "event: packet\ndata: " + get(s.port, "/api/latest").body);
    EXPECT_EQ(web_figures().ring_drops, drops);
}

// A "state" event for a change past the byte counters; bytes alone send none.
TEST(WebServer, StateEventOnlyForARealChange)
{
    served s;
    const int fd = open_events(s.port);
    ASSERT_GE(fd, 0);
    std::string data;
    ASSERT_EQ(events_until(fd, data, 1).size(), 1u);
    ASSERT_TRUE(eventually([] { return web_figures().clients == 1; }));
    stats.bytes += 500;
    web_idle();
    // A pause, so that the hub takes the bytes' snapshot by itself, as it does on a
    // busy machine; the first snapshot after the start must not count as a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stats.rejects[REJECT_CHECK]++;
    web_idle();
    const std::vector<std::string> b = events_until(fd, data, 2);
    close(fd);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], "retry: 3000");
    // The one state event is the reject's, which came after the bytes.
    EXPECT_TRUE(b[1].starts_with("event: state\ndata: {")) << b[1];
    EXPECT_NE(b[1].find("{\"id\":\"check\",\"figure\":\"1\",\"marked\":true}"), std::string::npos) << b[1];
}

// The passes only with the station's place and elements: without them no /api/passes
// and nothing of them on the page; with them the page's section, the JSON, and a
// "passes" event on every stream.
TEST(WebServer, PassesOnlyWhenAsked)
{
    {
        served s;
        EXPECT_EQ(get(s.port, "/api/passes").status, 404);
        const reply page = get(s.port, "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body.find("passes"), std::string::npos);
    }
    wpass_settings p;
    p.satellite = "Quill-5";
    p.config = "orb5mon";
    p.norad = 99505;
    p.station = {52.1234, -4.3211, 120};
    p.elements = ORB_SOURCE_DIR "/examples/quill5.tle";
    served s({}, &p);
    const reply api = get(s.port, "/api/passes");
    EXPECT_EQ(api.status, 200);
    EXPECT_NE(api.head.find("Content-Type: application/json"), std::string::npos) << api.head;
    EXPECT_TRUE(api.body.starts_with(R"({"satellite":"Quill-5","config":"orb5mon","norad":99505,"time":")")) << api.body;
    EXPECT_NE(api.body.find(R"("elements":{"name":"QUILL-5","epoch":"2027-01-02T12:00:00Z",)"), std::string::npos);
    EXPECT_NE(get(s.port, "/").body.find("<section class=\"wide\" id=\"passes\"><h2>Passes</h2>"), std::string::npos);
    const int fd = open_events(s.port);
    ASSERT_GE(fd, 0);
    std::string data;
    const std::vector<std::string> b = events_until(fd, data, 2);
    close(fd);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_TRUE(b[1].starts_with("event: passes\ndata: {\"satellite\":\"Quill-5\"")) << b[1];
}

// However many clients, the view runs its few threads; 300 clients that send their
// request a byte at a time from many loopback addresses, and reconnect when closed,
// leave a new visitor served.
TEST(WebServer, FewThreadsAndSlowClientsDoNotStarveAVisitor)
{
    const int before = threads_now();
    served s;
    const int started = threads_now() - before;
    EXPECT_LE(started, 8);
    EXPECT_GE(started, 1);
    constexpr int SLOW = 300;
    std::vector<int> slow;
    auto connect_from = [&](int i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>(i % 200));
        (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a.sin_port = htons(static_cast<uint16_t>(s.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        (void)!send(fd, "G", 1, MSG_NOSIGNAL);
        return fd;
    };
    for (int i = 0; i < SLOW; i++)
        slow.push_back(connect_from(i));
    for (int round = 0; round < 3; round++) {
        // Each sends one byte more; one the server closed connects again.
        for (int i = 0; i < SLOW; i++) {
            if (slow[i] >= 0 && send(slow[i], "E", 1, MSG_NOSIGNAL) == 1)
                continue;
            if (slow[i] >= 0)
                close(slow[i]);
            slow[i] = connect_from(i);
        }
        EXPECT_EQ(get(s.port, "/api/stats").status, 200);
        EXPECT_LE(threads_now() - before, 8);
    }
    for (int fd : slow)
        if (fd >= 0)
            close(fd);
}

// The password file's lines and mode, and the certificate with its key.
TEST(WebAccess, FilesRead)
{
    temp_dir d;
    const std::string pw = d.file("web.pw");
    struct file_case {
        const char* text;
        mode_t mode;
        const char* error;  // empty: read
        size_t users;
    };
    const std::string ops = std::string("ops:") + OPS_HASH + "\n";
    const std::string two = "# the station's users\n\n" + ops + "ann:" + ANN_HASH + "\r\n";
    const file_case cases[] = {
        {two.c_str(), 0600, "", 2},
        {ops.c_str(), 0400, "", 1},
        {ops.c_str(), 0640, "web.pw: readable by others (mode 0640, 0600 needed)", 0},
        {ops.c_str(), 0604, "web.pw: readable by others (mode 0604, 0600 needed)", 0},
        {"# nobody\n", 0600, "web.pw: no user", 0},
        {"ops\n", 0600, "web.pw:1: not user:hash with a SHA-512 hash ($6$)", 0},
        {"\nops:$1$abc$def\n", 0600, "web.pw:2: not user:hash with a SHA-512 hash ($6$)", 0},
        {":$6$a$b\n", 0600, "web.pw:1: not user:hash with a SHA-512 hash ($6$)", 0},
        {"ops:secret\n", 0600, "web.pw:1: not user:hash with a SHA-512 hash ($6$)", 0},
    };
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    for (const file_case& c : cases) {
        unlink(pw.c_str());
        write_file(pw, c.text);
        chmod(pw.c_str(), c.mode);
        web_access a;
        orb_report why;
        const int r = web_access_read("web.pw", "", "", false, a, &why);
        EXPECT_EQ(r, c.error[0] == '\0' ? 0 : -1) << c.text;
        EXPECT_STREQ(why.message, c.error) << c.text;
        EXPECT_EQ(a.users.size(), c.users) << c.text;
    }
    web_access a;
    orb_report why;
    EXPECT_EQ(web_access_read("", "cert.pem", "", false, a, &why), -1);
    EXPECT_STREQ(why.message, "http_tls_cert and http_tls_key go together");
    EXPECT_EQ(web_access_read("none.pw", "", "", false, a, &why), -1);
    EXPECT_STREQ(why.message, "none.pw: No such file or directory");
    write_file(d.file("cert.pem"), "-----BEGIN CERTIFICATE-----\n");
    write_file(d.file("key.pem"), "-----BEGIN PRIVATE KEY-----\n");
    chmod(d.file("key.pem").c_str(), 0644);
    EXPECT_EQ(web_access_read("", "cert.pem", "key.pem", false, a, &why), -1);
    EXPECT_STREQ(why.message, "key.pem: readable by others (mode 0644, 0600 needed)");
    ASSERT_EQ(chdir(here), 0);
}

// Every path asks for the password once a file gives users; /metrics may be left open.
TEST(WebAccess, BasicAuthentication)
{
    web_access a;
    a.users = {{"ops", OPS_HASH}, {"ann", ANN_HASH}};
    a.metrics_open = true;
    served s(a);
    struct auth_case {
        const char* path;
        const char* header;
        int status;
    };
    const auth_case cases[] = {
        {"/api/stats", "", 401},
        {"/", "", 401},
        {"/events", "", 401},
        {"/api/stats", "Authorization: Basic b3BzOnNlY3JldA==\r\n", 200},       // ops:secret
        {"/api/stats", "Authorization: Basic b3BzOnNlY3JldA==\r\n", 200},       // again, as kept
        {"/api/stats", "Authorization: Basic YW5uOmh1bnRlcjI=\r\n", 200},       // ann:hunter2
        {"/api/stats", "Authorization: Basic b3BzOndyb25n\r\n", 401},           // ops:wrong
        {"/api/stats", "Authorization: Basic ZXZlOnNlY3JldA==\r\n", 401},       // eve:secret
        {"/api/stats", "Authorization: Basic YW5uOmh1bnRlcjI\r\n", 401},        // cut short
        {"/api/stats", "Authorization: Bearer b3BzOnNlY3JldA==\r\n", 401},
        {"/metrics", "", 200},
        {"/nothing", "", 401},
    };
    for (const auth_case& c : cases) {
        const reply r = get(s.port, c.path, c.header);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.header;
        if (c.status == 401) {
            EXPECT_NE(r.head.find("\r\nWWW-Authenticate: Basic realm=\"orb5mon\""), std::string::npos) << r.head;
        }
    }
}

TEST(WebAccess, OtherThanLoopbackNeedsAPassword)
{
    load_example();
    orb_report why;
    EXPECT_EQ(web_start("0.0.0.0", 0, 0, {"Quill-5", "orb5mon", "", &test_sat()}, &why), -1);
    EXPECT_STREQ(why.message, "an address other than loopback needs http_password_file");
    EXPECT_EQ(web_port(), 0);
    // Any address of 127.0.0.0/8 is loopback.
    EXPECT_EQ(web_start("127.0.0.2", 0, 0, {"Quill-5", "orb5mon", "", &test_sat()}, &why), 0)
        << why.message;
    web_stop();
}

// A packet of the satellite sat, decoded by its tables and named by it.
rec_decoded_ptr packet_of(const station_sat& sat, uint32_t t, uint16_t battery)
{
    const uint16_t words[] = {0x2000, battery};
    const std::vector<uint8_t> p = frame_packet(t, words);
    const int16_t n = static_cast<int16_t>(p.size());
    return rec_decode_accepted(*sat.prof, p.data(), n, p.data(), n, static_cast<int32_t>(t), 0, &sat.ident);
}

// The view of a station of two satellites, Quill-5 (q5) and Quill-3 (q3), both with the
// example's tables, on a free loopback port; stopped at the end of the case.
struct two_served {
    station_sat sats[2];
    int port = 0;
    two_served()
    {
        load_example();
        stats_reset();
        static sat_profile other;
        static const bool loaded = (load_config(other, mon.cfg_name), true);
        (void)loaded;
        sats[0] = {&test_sat(), {"Quill-5", "q5"}};
        sats[1] = {&other, {"Quill-3", "q3"}};
        web_ident id{"Quill-5", "q5", "N0CALL", &test_sat()};
        id.sats = sats;
        orb_report why;
        EXPECT_EQ(web_start("127.0.0.1", 0, 0, id, &why), 0) << why.message;
        port = web_port();
    }
    ~two_served() { web_stop(); }
};

// A station of two satellites: "/" lists them, and each has its dashboard, API and
// event stream under /sat/CONFIG/, with its own packets alone; today's paths of a
// single satellite and a configuration not served find nothing.
TEST(WebServer, SeveralSatellitesEachAtItsOwnPaths)
{
    two_served view;
    const int port = view.port;
    const station_sat* sats = view.sats;
    ASSERT_GT(port, 0);
    // Quill-3's stream, open before its packets come.
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string ask = "GET /sat/q3/events HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    std::string data;
    ASSERT_EQ(events_until(fd, data, 1).size(), 1u);
    ASSERT_TRUE(eventually([] { return web_figures().clients == 1; }));

    hand_over(packet_of(sats[0], T0, 1000));
    hand_over(packet_of(sats[1], T0 + 1, 1100));
    hand_over(packet_of(sats[1], T0 + 2, 1200));
    // Quill-3's stream has its two packets, and no packet of Quill-5.
    std::vector<std::string> packets;
    size_t blocks = 1;
    ASSERT_TRUE(eventually([&] {
        packets.clear();
        const std::vector<std::string> got = events_until(fd, data, blocks + 1);
        blocks = got.size();
        for (const std::string& b : got)
            if (b.starts_with("event: packet\n"))
                packets.push_back(b);
        return packets.size() >= 2;
    }));
    close(fd);
    ASSERT_EQ(packets.size(), 2u);
    for (int k = 0; k < 2; k++)
        EXPECT_TRUE(packets[static_cast<size_t>(k)].starts_with(
            "event: packet\ndata: {\"time\":\"2026-12-20T21:05:0" + std::to_string(k + 1) +
            "Z\",\"satellite\":\"Quill-3\",\"config\":\"q3\","))
            << packets[static_cast<size_t>(k)];

    // The list, as JSON and as the page's rows (the ages as the clock had them).
    auto aged = [](std::string text) {
        for (const char* key : {"\"age_s\":", ", "}) {
            for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
                at += std::strlen(key);
                size_t end = at;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                    end++;
                if (end > at)
                    text.replace(at, end - at, "N");
            }
        }
        return text;
    };
    EXPECT_TRUE(eventually([&] { return get(port, "/api/satellites").body.find("\"packets\":2") != std::string::npos; }));
    EXPECT_EQ(aged(get(port, "/api/satellites").body),
              R"({"satellites":[{"satellite":"Quill-5","config":"q5","path":"/sat/q5/","packets":1,)"
              R"("last_packet":"2026-12-20T21:05:00Z","age_s":N},{"satellite":"Quill-3","config":"q3",)"
              R"("path":"/sat/q3/","packets":2,"last_packet":"2026-12-20T21:05:02Z","age_s":N}]})");
    const std::string list = aged(get(port, "/").body);
    for (const char* row : {"<tr><td><a href=\"/sat/q5/\">Quill-5</a></td><td>q5</td><td class=\"v\">1</td>"
                            "<td>2026-12-20 21:05:00 UTC, N s ago</td></tr>\n",
                            "<tr><td><a href=\"/sat/q3/\">Quill-3</a></td><td>q3</td><td class=\"v\">2</td>"
                            "<td>2026-12-20 21:05:02 UTC, N s ago</td></tr>\n"})
        EXPECT_NE(list.find(row), std::string::npos) << list;

    // Each satellite's API: its own newest packet; the link-wide counts in each.
    EXPECT_TRUE(get(port, "/sat/q5/api/latest").body.starts_with(
        R"({"time":"2026-12-20T21:05:00Z","satellite":"Quill-5","config":"q5",)"));
    EXPECT_TRUE(get(port, "/sat/q3/api/latest").body.starts_with(
        R"({"time":"2026-12-20T21:05:02Z","satellite":"Quill-3","config":"q3",)"));
    for (const char* config : {"q5", "q3"}) {
        const std::string base = std::string("/sat/") + config;
        EXPECT_TRUE(get(port, base + "/api/stats").body.starts_with("{\"bytes\":120,\"kiss_frames\":3,\"packets\":3,"))
            << config;
        EXPECT_EQ(get(port, base + "/api/channels").body, get(port, "/sat/q5/api/channels").body);
        EXPECT_EQ(get(port, base + "/api/history?channel=0").status, 200) << config;
        EXPECT_EQ(get(port, base + "/metrics").status, 200) << config;
    }
    // Quill-3's dashboard: its packets, and every request of its script under its path.
    const std::string page = get(port, "/sat/q3/").body;
    EXPECT_EQ(page, get(port, "/sat/q3").body);
    for (const char* part : {"<title>Quill-3 at N0CALL</title>", "<b id=\"packets\">2</b>",
                             "<nav><a href=\"/\">All satellites</a></nav>", "fetch(\"/sat/q3/api/history?channel=\"",
                             "fetch(\"/sat/q3/\",", "new EventSource(\"/sat/q3/events\")"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const char* path : {"/api/latest", "/events", "/metrics", "/sat/q7/", "/sat/q5/api/nothing", "/sat/"})
        EXPECT_EQ(get(port, path).status, 404) << path;
}

// A burst of two satellites far larger than the ring, ending with packets of both: once
// the loop's turns have handed over what the ring had no room for, each dashboard serves
// its own newest packet and count.
TEST(WebServer, BurstOfTwoSatellitesLeavesNeitherStale)
{
    two_served view;
    ASSERT_GT(view.port, 0);
    constexpr int N = 3000;
    std::vector<rec_decoded_ptr> burst;
    for (int i = 0; i < N; i++)
        burst.push_back(packet_of(view.sats[i % 2], T0 + static_cast<uint32_t>(i), static_cast<uint16_t>(1000 + i)));
    for (const rec_decoded_ptr& d : burst)
        hand_over(d);
    ASSERT_GT(web_figures().ring_drops, 0u);
    // The loop turns at once while anything is kept (bounded here).
    for (int turn = 0; turn < 100000 && web_wait_ms() == 0; turn++) {
        web_idle();
        if (web_wait_ms() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(web_wait_ms(), -1);
    // 2026-12-20T21:05:00Z + 2998 s and + 2999 s.
    EXPECT_TRUE(eventually([&] {
        return get(view.port, "/sat/q5/api/latest").body.starts_with(R"({"time":"2026-12-20T21:54:58Z","satellite":"Quill-5")");
    })) << get(view.port, "/sat/q5/api/latest").body;
    EXPECT_TRUE(eventually([&] {
        return get(view.port, "/sat/q3/api/latest").body.starts_with(R"({"time":"2026-12-20T21:54:59Z","satellite":"Quill-3")");
    })) << get(view.port, "/sat/q3/api/latest").body;
    const std::string list = get(view.port, "/api/satellites").body;
    EXPECT_NE(list.find(R"("config":"q5","path":"/sat/q5/","packets":1500,"last_packet":"2026-12-20T21:54:58Z")"),
              std::string::npos) << list;
    EXPECT_NE(list.find(R"("config":"q3","path":"/sat/q3/","packets":1500,"last_packet":"2026-12-20T21:54:59Z")"),
              std::string::npos) << list;
}

// The list and a dashboard of two satellites in a real browser (chromium headless): the
// list links each satellite's dashboard, whose script follows its own stream under its
// path: a packet of its satellite after the page loaded is shown without a reload.
TEST(WebServer, SeveralSatellitesInABrowser)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "no chromium here";
    two_served view;
    ASSERT_GT(view.port, 0);
    hand_over(packet_of(view.sats[0], T0, 1000));
    hand_over(packet_of(view.sats[1], T0 + 1, 1100));
    // Once the dashboard's stream is open: a packet of each, Quill-3's first.
    std::thread feeder([&] {
        if (!eventually([] { return web_figures().clients == 1; }))
            return;
        hand_over(packet_of(view.sats[1], T0 + 9, 1200));
        hand_over(packet_of(view.sats[0], T0 + 10, 1300));
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(view.port);
    const run_result r = run_program(
        {"/usr/bin/python3", ORB_SOURCE_DIR "/tools/web_browser.py"},
        "open " + url + "/\n"
        "eval Array.from(document.querySelectorAll('#satellites a')).map(a => a.textContent + ' ' + "
        "a.getAttribute('href')).join('|')\n"
        "open " + url + "/sat/q3/\n"
        "wait 30 document.getElementById('packets').textContent === '2'\n"
        "eval document.getElementById('last').textContent + ' ' + document.title\n"
        "quit\n");
    feeder.join();
    EXPECT_EQ(r.out,
              "ok\n"
              "\"Quill-5 /sat/q5/|Quill-3 /sat/q3/\"\n"
              "ok\n"
              "ok\n"
              "\"2026-12-20 21:05:09 UTC Quill-3 at N0CALL\"\n")
        << r.err;
}

}  // namespace
