// orbhub export and stats: the merged frames as the monitor's archive files (written by
// the monitor's own archive writer, so names and records are the same), and the report
// of who heard what.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <map>

#include "exporter/formats.h"
#include "sat/sat_profile.h"
#include "monitor/core/config.h"
#include "record/packet_record.h"
#include "monitor/core/dates.h"
#include "hub/hub.h"
#include "monitor/core/settings.h"
#include "monitor/links/kiss.h"
#include "monitor/packets/packets.h"

namespace {

// The WHERE clause of the options' time range and satellite, on frames f.
std::string frame_filter(const hub_options& opt)
{
    std::string w = " WHERE 1 = 1";
    if (opt.has_from)
        w += " AND f.time >= " + std::to_string(opt.from);
    if (opt.has_to)
        w += " AND f.time <= " + std::to_string(opt.to);
    if (opt.satellite >= 0)
        w += " AND f.satellite = $1";
    else if (!opt.satellite_config.empty())
        w += " AND f.config = $1";
    return w;
}

// On HUB_OK the caller owns db and must close it on every way out. On failure the reason is
// already printed, and the callers just return the status.
int open_db(const hub_options& opt, hub_db*& db)
{
    std::string why, name = hub_db_name(opt);
    if (hub_db_open(name, db, why) != HUB_DB_OK) {
        std::fprintf(stderr, "orbhub: database %s: %s\n", name.c_str(), why.c_str());
        return HUB_NO_DB;
    }
    return HUB_OK;
}

struct export_state {
    const hub_options* opt = nullptr;
    uint64_t frames = 0;
    uint64_t failed = 0;
    std::string why;
    // csv and jsonl: the frame whose receptions are being gathered, its stations, the
    // configuration whose tables are loaded, the text written and where to.
    std::string frame, satellite, config, loaded;
    uint32_t time = 0;
    std::vector<std::string> stations;
    bool started = false;
    bool config_failed = false;
    std::string out;
    FILE* file = nullptr;
    bool write_failed = false;
    archive_writer archive;  // the archive export's own writer, in the output folder
    rec_packet packet;
    // The satellite of the rows: the archive's extension (archive export), or the tables
    // of the configuration loaded (decoded export).
    sat_profile sat;
    exp_csv_texts csv;  // the rows' fixed texts of the configuration loaded
};

void export_row(void* ctx, const std::vector<std::string>& cols)
{
    auto& st = *static_cast<export_state*>(ctx);
    const std::string& frame = cols[1];
    int n = static_cast<int>(frame.size());
    if (n < AX25_MIN_FRAME)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
    // The packet as the station archived it: the information field without the check.
    archive_write(st.archive, bytes + AX25_PACKET_OFFSET, static_cast<int16_t>(n - AX25_MIN_FRAME),
                  static_cast<int32_t>(std::strtoll(cols[0].c_str(), nullptr, 10)));
    if (st.archive.failing) {
        if (st.failed++ == 0)
            st.why = st.archive.why;
    } else {
        st.frames++;
    }
}

// Loads the tables of the configuration named config (found as hub_profile_of finds
// it) unless they are loaded. False when it is not found or does not load.
bool load_tables(export_state& st, const std::string& config)
{
    if (st.loaded == config)
        return true;
    const hub_profile& prof = hub_profile_of(config);
    if (!prof.found)
        return false;
    std::string lim = prof.path.substr(0, prof.path.size() - 4) + ".lim";
    const monitor_settings kept = mon;
    mon = monitor_settings{};
    bool ok = load_config_files(st.sat, prof.path.c_str(), lim.c_str()).status == 0;
    mon = kept;
    if (!ok)
        return false;
    exp_csv_prepare(st.sat, st.csv);
    st.loaded = config;
    return true;
}

// Writes the gathered frame as rows (csv) or a line (jsonl) with its stations.
void export_decoded(export_state& st)
{
    if (!st.started)
        return;
    st.started = false;
    if (!load_tables(st, st.config)) {
        st.config_failed = true;
        if (st.failed++ == 0)
            st.why = "configuration " + st.config + " not found (SATCFG)";
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(st.frame.data());
    rec_decode_packet(st.sat, bytes + AX25_PACKET_OFFSET,
                      static_cast<int16_t>(static_cast<int>(st.frame.size()) - AX25_MIN_FRAME),
                      st.time, st.packet);
    st.frames++;
    if (st.packet.count == 0)
        return;  // as orbexport: a packet without samples gives no row or line
    char time[DATE_ISO_LEN + 1];
    date_iso_text(time, st.time);
    std::string more;
    if (st.opt->format == "csv") {
        std::string list;
        for (const std::string& s : st.stations) {
            list += list.empty() ? "" : " ";
            list += s;
        }
        exp_csv_field(more, list);
        exp_csv_packet(st.out, st.csv, st.packet, time, more);
    } else {
        more = "\"stations\":[";
        for (size_t i = 0; i < st.stations.size(); i++) {
            if (i > 0)
                more += ',';
            rec_json_string(more, st.stations[i]);
        }
        more += ']';
        exp_jsonl_packet(st.out, st.packet, {st.satellite, st.config}, more);
    }
    if (st.out.size() >= 65536) {
        st.write_failed = st.write_failed || std::fwrite(st.out.data(), 1, st.out.size(), st.file) != st.out.size();
        st.out.clear();
    }
}

// A row of frames joined to their receptions (time, bytes, satellite, config, id,
// station), ordered by frame and station: the frame's rows gathered, then written.
void decoded_row(void* ctx, const std::vector<std::string>& cols)
{
    auto& st = *static_cast<export_state*>(ctx);
    if (cols[1].size() < static_cast<size_t>(AX25_MIN_FRAME))
        return;
    if (!st.started || cols[1] != st.frame) {
        export_decoded(st);
        st.started = true;
        st.frame = cols[1];
        st.time = static_cast<uint32_t>(std::strtoll(cols[0].c_str(), nullptr, 10));
        st.satellite = cols[2];
        st.config = cols[3];
        st.stations.clear();
    }
    if (st.stations.empty() || st.stations.back() != cols[5])
        st.stations.push_back(cols[5]);
}

void add_config(void* ctx, const std::vector<std::string>& cols)
{
    static_cast<std::vector<std::string>*>(ctx)->push_back(cols[0]);
}

// The archive extension of the export: the one the frames' configurations have (those
// found; when they disagree, none of them), else --archive, else the example
// configuration's 5tp.
std::string export_extension(const hub_options& opt, const std::vector<std::string>& configs)
{
    std::string ext;
    bool agree = true;
    for (const std::string& c : configs) {
        const hub_profile& prof = hub_profile_of(c);
        if (!prof.found)
            continue;
        if (!ext.empty() && ext != prof.archive)
            agree = false;
        ext = prof.archive;
    }
    if (!ext.empty() && agree)
        return ext;
    return opt.archive.empty() ? "5tp" : opt.archive;
}

// Takes milliseconds, the unit of a reception's time; a frame's own time is in seconds and goes
// through iso_s.
std::string iso_ms(int64_t ms)
{
    return mqtt_received_text(ms);
}

std::string iso_s(int64_t s)
{
    char t[24];
    date_iso_text(t, static_cast<uint32_t>(s));
    return t;
}

struct station_row {
    std::string name;
    // only counts the frames no other station heard; first and last are reception times in
    // milliseconds.
    int64_t frames = 0, only = 0, first = 0, last = 0;
};

// Filled by the four queries of hub_stats, then printed by print_json or print_text.
struct report {
    std::vector<station_row> stations;
    std::map<int64_t, std::map<int64_t, int64_t>> hours;  // hour -> stations hearing -> frames
    // A frame heard by three stations adds 1 to frames and 3 to receptions.
    int64_t frames = 0, receptions = 0;
};

void station_cb(void* ctx, const std::vector<std::string>& c)
{
    auto& r = *static_cast<report*>(ctx);
    r.stations.push_back({c[0], std::atoll(c[1].c_str()), 0, std::atoll(c[2].c_str()), std::atoll(c[3].c_str())});
}

// Needs the rows of station_cb in place. A station without such frames gets no row here and keeps
// its 0.
void only_cb(void* ctx, const std::vector<std::string>& c)
{
    for (station_row& s : static_cast<report*>(ctx)->stations)
        if (s.name == c[0])
            s.only = std::atoll(c[1].c_str());
}

// Columns are the hour (seconds / 3600), the number of stations and the frames heard by that many.
void hour_cb(void* ctx, const std::vector<std::string>& c)
{
    auto& r = *static_cast<report*>(ctx);
    int64_t frames = std::atoll(c[2].c_str());
    r.hours[std::atoll(c[0].c_str())][std::atoll(c[1].c_str())] = frames;
    // Each frame falls into one hour and one station count, so the sum over the rows counts it
    // once.
    r.frames += frames;
}

// A COUNT without GROUP BY gives one row even when nothing matches, so receptions is then 0.
void total_cb(void* ctx, const std::vector<std::string>& c)
{
    static_cast<report*>(ctx)->receptions = std::atoll(c[0].c_str());
}

void print_json(const report& r)
{
    std::string out = "{\"stations\":[";
    for (size_t i = 0; i < r.stations.size(); i++) {
        const station_row& s = r.stations[i];
        out += i > 0 ? ",{\"station\":" : "{\"station\":";
        rec_json_string(out, s.name);
        out += ",\"frames\":" + std::to_string(s.frames) + ",\"only\":" + std::to_string(s.only) +
               ",\"first\":\"" + iso_ms(s.first) + "\",\"last\":\"" + iso_ms(s.last) + "\"}";
    }
    out += "],\"hours\":[";
    bool first = true;
    for (const auto& [hour, by] : r.hours) {
        int64_t frames = 0;
        std::string heard;
        for (const auto& [n, count] : by) {
            frames += count;
            // Appended piece by piece: GCC 12 at -O3 takes a text put before a temporary
            // string for an overflow (-Wstringop-overflow).
            heard += heard.empty() ? "\"" : ",\"";
            heard += std::to_string(n);
            heard += "\":";
            heard += std::to_string(count);
        }
        out += first ? "{" : ",{";
        first = false;
        out += "\"hour\":\"" + iso_s(hour * 3600) + "\",\"frames\":" + std::to_string(frames) + ",\"heard_by\":{" +
               heard + "}}";
    }
    out += "],\"total\":{\"frames\":" + std::to_string(r.frames) + ",\"receptions\":" +
           std::to_string(r.receptions) + ",\"stations\":" + std::to_string(r.stations.size()) + "}}\n";
    std::fputs(out.c_str(), stdout);
}

void print_text(const report& r)
{
    std::printf("%-15s %8s %8s  %-24s  %-24s\n", "station", "frames", "only", "first reception", "last reception");
    for (const station_row& s : r.stations)
        std::printf("%-15s %8lld %8lld  %-24s  %-24s\n", s.name.c_str(), static_cast<long long>(s.frames),
                    static_cast<long long>(s.only), iso_ms(s.first).c_str(), iso_ms(s.last).c_str());
    std::printf("\n%-20s %8s  %s\n", "hour", "frames", "frames heard by N stations (N:frames)");
    for (const auto& [hour, by] : r.hours) {
        int64_t frames = 0;
        std::string heard;
        for (const auto& [n, count] : by) {
            frames += count;
            if (!heard.empty())
                heard += ' ';
            heard += std::to_string(n);
            heard += ':';
            heard += std::to_string(count);
        }
        std::printf("%-20s %8lld  %s\n", iso_s(hour * 3600).c_str(), static_cast<long long>(frames), heard.c_str());
    }
    std::printf("\nnetwork: %lld frames, %lld receptions, %zu stations\n", static_cast<long long>(r.frames),
                static_cast<long long>(r.receptions), r.stations.size());
}

// The end of an export that went wrong: the database's fault (r not 0, why), else frames
// not written (failed_status: a configuration not found, or an archive file not written),
// told on standard error; HUB_OK when neither.
int export_fault(int r, const std::string& why, const export_state& st, int failed_status)
{
    if (r != 0) {
        std::fprintf(stderr, "orbhub: database: %s\n", why.c_str());
        return HUB_NO_DB;
    }
    if (st.failed > 0) {
        std::fprintf(stderr, "orbhub: %llu frames not written: %s\n", static_cast<unsigned long long>(st.failed),
                     st.why.c_str());
        return failed_status;
    }
    return HUB_OK;
}

// The parameters of frame_filter.
std::vector<std::string> filter_params(const hub_options& opt)
{
    if (opt.satellite >= 0)
        return {rec_satellite_name(opt.satellite)};
    if (!opt.satellite_config.empty())
        return {opt.satellite_config};
    return {};
}

// csv or jsonl: the frames decoded by their configurations' tables, with their stations,
// to --out or standard output.
int export_decoded_file(const hub_options& opt, hub_db* db)
{
    // Large (the packet, the profile): on the heap, fresh for each export.
    const auto held = std::make_unique<export_state>();
    export_state& st = *held;
    st.opt = &opt;
    std::string temp;
    if (opt.out.empty()) {
        st.file = stdout;
    } else {
        // Written aside and put in the file's place at the end, as orbexport does.
        temp = opt.out + ".XXXXXX";
        int fd = mkstemp(temp.data());
        st.file = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (st.file == nullptr) {
            std::fprintf(stderr, "orbhub: cannot create %s: %s\n", temp.c_str(), std::strerror(errno));
            return HUB_OUTPUT;
        }
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    if (opt.format == "csv")
        exp_csv_header(st.out, "stations");
    std::string why;
    int r = hub_db_rows(db,
                        "SELECT f.time, f.bytes, f.satellite, f.config, f.id, r.station FROM frames f "
                        "JOIN receptions r ON r.frame_id = f.id" +
                            frame_filter(opt) + " ORDER BY f.time, f.id, r.station",
                        decoded_row, &st, why, filter_params(opt));
    export_decoded(st);
    bool failed = st.write_failed || std::fwrite(st.out.data(), 1, st.out.size(), st.file) != st.out.size() ||
                  std::fflush(st.file) != 0;
    if (!temp.empty()) {
        failed = fsync(fileno(st.file)) != 0 || failed;
        failed = std::fclose(st.file) != 0 || failed;
        if (r != 0 || st.failed > 0 || failed || std::rename(temp.c_str(), opt.out.c_str()) != 0) {
            failed = failed || (r == 0 && st.failed == 0);
            std::remove(temp.c_str());
        }
    }
    if (int fault = export_fault(r, why, st, HUB_NO_DB); fault != HUB_OK)
        return fault;
    if (failed) {
        std::fprintf(stderr, "orbhub: cannot write %s\n", opt.out.empty() ? "standard output" : opt.out.c_str());
        return HUB_OUTPUT;
    }
    std::fprintf(stderr, "orbhub: %llu frames written into %s\n", static_cast<unsigned long long>(st.frames),
                 opt.out.empty() ? "standard output" : opt.out.c_str());
    return HUB_OK;
}

}  // namespace

int hub_export(const hub_options& opt)
{
    hub_db* db = nullptr;
    if (int st = open_db(opt, db); st != HUB_OK)
        return st;
    if (opt.format != "archive") {
        int st = export_decoded_file(opt, db);
        hub_db_close(db);
        return st;
    }
    std::vector<std::string> configs;
    std::string why;
    if (hub_db_rows(db, "SELECT DISTINCT f.config FROM frames f" + frame_filter(opt), add_config, &configs, why,
                    filter_params(opt)) != 0) {
        std::fprintf(stderr, "orbhub: database: %s\n", why.c_str());
        hub_db_close(db);
        return HUB_NO_DB;
    }
    std::string ext = export_extension(opt, configs);
    if (mkdir(opt.out.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "orbhub: %s: %s\n", opt.out.c_str(), std::strerror(errno));
        hub_db_close(db);
        return HUB_OUTPUT;
    }
    std::string prefix = opt.out + (opt.out.ends_with('/') ? "" : "/");
    if (prefix.size() >= sizeof mon.archive_prefix || ext.size() >= sizeof sat_profile::archive) {
        std::fprintf(stderr, "orbhub: %s: the name is too long\n", opt.out.c_str());
        hub_db_close(db);
        return HUB_OUTPUT;
    }
    export_state st;
    std::memcpy(st.sat.archive, ext.c_str(), ext.size() + 1);
    st.archive.folder = prefix.c_str();
    st.archive.ext = st.sat.archive;
    // Time order; frames of one time in the order they were first recorded.
    int r = hub_db_rows(db, "SELECT f.time, f.bytes FROM frames f" + frame_filter(opt) + " ORDER BY f.time, f.id",
                        export_row, &st, why, filter_params(opt));
    archive_close(st.archive);
    hub_db_close(db);
    if (int fault = export_fault(r, why, st, HUB_OUTPUT); fault != HUB_OK)
        return fault;
    std::printf("orbhub: %llu frames written into %s (.%s)\n", static_cast<unsigned long long>(st.frames),
                opt.out.c_str(), ext.c_str());
    return HUB_OK;
}

int hub_stats(const hub_options& opt)
{
    hub_db* db = nullptr;
    if (int st = open_db(opt, db); st != HUB_OK)
        return st;
    std::string w = frame_filter(opt), why;
    report rep;
    std::string heard = "SELECT r.frame_id, MIN(r.station) AS station, COUNT(DISTINCT r.station) AS n "
                        "FROM receptions r JOIN frames f ON f.id = r.frame_id" +
                        w + " GROUP BY r.frame_id";
    bool ok =
        hub_db_rows(db,
                    "SELECT r.station, COUNT(DISTINCT r.frame_id), MIN(r.received), MAX(r.received) FROM receptions r "
                    "JOIN frames f ON f.id = r.frame_id" +
                        w + " GROUP BY r.station ORDER BY r.station",
                    station_cb, &rep, why, filter_params(opt)) == 0 &&
        hub_db_rows(db, "SELECT h.station, COUNT(*) FROM (" + heard + ") h WHERE h.n = 1 GROUP BY h.station", only_cb,
                    &rep, why, filter_params(opt)) == 0 &&
        hub_db_rows(db,
                    "SELECT f.time / 3600, h.n, COUNT(*) FROM frames f JOIN (" + heard +
                        ") h ON h.frame_id = f.id GROUP BY f.time / 3600, h.n ORDER BY 1, 2",
                    hour_cb, &rep, why, filter_params(opt)) == 0 &&
        hub_db_rows(db, "SELECT COUNT(*) FROM receptions r JOIN frames f ON f.id = r.frame_id" + w, total_cb, &rep,
                    why, filter_params(opt)) == 0;
    hub_db_close(db);
    if (!ok) {
        std::fprintf(stderr, "orbhub: database: %s\n", why.c_str());
        return HUB_NO_DB;
    }
    if (opt.format == "json")
        print_json(rep);
    else
        print_text(rep);
    return HUB_OK;
}
