// One run of orbexport: the configuration loaded, the inputs listed and opened, one or two
// passes over them (the first finds the columns of wide and the spans of the pictures),
// each record handed to its format, the summary and the pictures, and the output written
// in large pieces to standard output or to a file that replaces the named one at the end.
#include "exporter/export.h"
#include "sat/sat_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "exporter/formats.h"
#include "exporter/plot.h"
#include "exporter/position.h"
#include "exporter/reader.h"
#include "exporter/summary.h"
#include "monitor/core/config.h"
#include "monitor/core/dates.h"
#include "monitor/core/paths.h"
#include "monitor/core/settings.h"
#include "orbit/orbit_cache.h"
#include "record/packet_record.h"

namespace {

// Buffered output: the export is appended to buf and written in large pieces.
struct exp_out {
    FILE* file = nullptr;
    std::string buf;
    bool failed = false;
};

constexpr size_t OUT_CHUNK = 1 << 16;

void out_flush(exp_out& out)
{
    if (!out.buf.empty() &&
        std::fwrite(out.buf.data(), 1, out.buf.size(), out.file) != out.buf.size())
        out.failed = true;
    out.buf.clear();
}

void out_maybe_flush(exp_out& out)
{
    if (out.buf.size() >= OUT_CHUNK)
        out_flush(out);
}

// Everything one run carries from record to record.
struct exp_state {
    const exp_options* opt;
    exp_out out;
    rec_ident id;
    // Wide: the channels that occur in the selected input (first pass).
    std::array<bool, MAX_NCHANS> present{};
    bool counting = false;  // first pass: only present and the series' spans are filled
    exp_stats stats{};
    std::vector<exp_input> inputs;
    exp_series series[MAX_NCHANS];  // of the pictures
    rec_packet packet;
    rec_packet rounded;  // packet with its values rounded (--decimals)
    char time_text[DATE_ISO_LEN + 1] = {};  // date_iso_text of time_of_text
    uint32_t time_of_text = 0;
    bool time_valid = false;
    exp_csv_texts csv;        // CSV: the rows' fixed texts
    exp_influx_texts influx;  // line protocol: the series keys
    // --position: the sets and station, and the fields of the last record's time in the
    // run's format (records of one second share them).
    bool position = false;
    exp_positions pos;
    std::string pos_text;
    uint32_t pos_time = 0;
    bool pos_valid = false;
};

// The position fields of time t in the run's format, into st.pos_text.
const std::string& position_text(exp_state& st, uint32_t t)
{
    if (st.pos_valid && st.pos_time == t)
        return st.pos_text;
    exp_position p = exp_position_at(st.pos, static_cast<double>(t));
    st.pos_text.clear();
    switch (st.opt->format) {
    case EXP_CSV:
    case EXP_WIDE: exp_position_csv(st.pos_text, p); break;
    case EXP_JSONL: exp_position_json(st.pos_text, p); break;
    case EXP_INFLUX: exp_position_influx(st.pos_text, p); break;
    }
    st.pos_time = t;
    st.pos_valid = true;
    return st.pos_text;
}

// Opens the sets of the satellite for --position: the station's element file, then the
// cache of the data folder. False after one line on stderr.
bool open_positions(exp_state& st, const sat_profile& sat)
{
    const exp_options& opt = *st.opt;
    if (sat.norad <= 0) {
        std::fprintf(stderr, "orbexport: --position needs the satellite's NORAD number "
                             "(o norad in its configuration)\n");
        return false;
    }
    std::vector<std::string> files{opt.station_elements};
    set_archive_dir();
    std::vector<orbit_cache_file> cached;
    std::string dir = orbit_cache_dir(mon.archive_prefix);
    if (!orbit_cache_list(dir, cached))
        std::fprintf(stderr, "orbexport: cannot read the element cache %s\n", dir.c_str());
    for (const orbit_cache_file& f : cached)
        files.push_back(f.path);
    orb_report why;
    if (exp_positions_open(files, sat.norad, opt.has_station ? &opt.station : nullptr, st.pos, &why) != 0) {
        std::fprintf(stderr, "orbexport: %s\n", why.message);
        return false;
    }
    st.position = true;
    return true;
}

// st.rounded: p with the value of each analog sample rounded to --decimals.
const rec_packet& rounded_copy(exp_state& st, const rec_packet& p)
{
    const sat_profile& sat = *p.sat;
    st.rounded = p;
    for (int i = 0; i < st.rounded.count; i++) {
        rec_sample& s = st.rounded.samples[i];
        if (sat.chan[s.chan].type == CHAN_ANALOG)
            s.value = exp_rounded(s.value, st.opt->decimals);
    }
    return st.rounded;
}

void write_packet(exp_state& st, const rec_packet& p);

// The take of exp_read_archive: one decoded record.
void take_packet(void* ctx, const rec_packet& p)
{
    const sat_profile& sat = *p.sat;
    exp_state& st = *static_cast<exp_state*>(ctx);
    bool plots = !st.opt->plot_dir.empty();
    if (st.counting) {
        for (int i = 0; i < p.count; i++) {
            st.present[p.samples[i].chan] = true;
            if (plots && sat.chan[p.samples[i].chan].type == CHAN_ANALOG)
                exp_plot_scan(st.series[p.samples[i].chan], p.time);
        }
        return;
    }
    if (st.opt->summary)
        exp_summary_add(st.stats, p);
    for (int i = 0; i < p.count && plots; i++) {
        const rec_sample& s = p.samples[i];
        if (sat.chan[s.chan].type == CHAN_ANALOG)
            exp_plot_add(st.series[s.chan], {p.time, s.value, s.limit});
    }
    if (st.opt->summary || st.out.file == nullptr)
        return;
    // Packets left without samples by the selection give no row or line.
    if (p.count == 0)
        return;
    // --decimals: every format writes the values of a copy, rounded; the summary and the
    // pictures above took the exact ones, and the limit states stay those of the exact.
    write_packet(st, st.opt->decimals >= 0 ? rounded_copy(st, p) : p);
}

// Writes p in the format of the run.
void write_packet(exp_state& st, const rec_packet& p)
{
    // Records of one second share their time text.
    if (p.time != st.time_of_text || !st.time_valid) {
        date_iso_text(st.time_text, p.time);
        st.time_of_text = p.time;
        st.time_valid = true;
    }
    const char* time = st.time_text;
    std::string& b = st.out.buf;
    std::string_view more = st.position ? std::string_view(position_text(st, p.time)) : std::string_view();
    switch (st.opt->format) {
    case EXP_CSV: exp_csv_packet(b, st.csv, p, time, more); break;
    case EXP_WIDE: exp_wide_packet(b, p, st.present, time, more); break;
    case EXP_JSONL: exp_jsonl_packet(b, p, st.id, more); break;
    case EXP_INFLUX:
        exp_influx_packet(b, st.influx, p);
        if (st.position)
            exp_influx_position(b, st.influx, p, more);
        break;
    }
    out_maybe_flush(st.out);
}

// Shows what loading the configuration said on standard error (standard output may be
// the export itself): the faults (and the fault that stopped it), with verbose also the
// headings and progress texts. A faulty line waits for no key. On a terminal a progress
// text is cleared to the end of its line before the next text and at the end; elsewhere
// a line end follows the texts, since the last progress text has none.
void show_config_diags(const cfg_result& result, bool verbose)
{
    const char* clear = con_clear_to_eol(STDERR_FILENO);
    bool standing = false;  // a progress text stands on the terminal's line
    for (const cfg_diag& d : result.diags) {
        if (!verbose && d.kind != CFG_FAULT && d.kind != CFG_NOTE)
            continue;
        if (standing) {
            std::fputs(clear, stderr);
            standing = false;
        }
        // A line that took no effect has no text of its own: its one line is told.
        if (d.kind == CFG_NOTE)
            std::fprintf(stderr, "%s\n", cfg_diag_line(d).c_str());
        else
            std::fputs(d.text.c_str(), stderr);
        standing = clear[0] != '\0' && d.kind == CFG_PROGRESS;
    }
    if (standing)
        std::fputs(clear, stderr);
    else if (verbose && clear[0] == '\0' && result.status == 0)
        std::fputc('\n', stderr);
}

// Loads the configuration and shows its messages. False when the configuration file
// cannot be read or a fatal fault stopped loading.
bool load_configuration(sat_profile& sat, const exp_options& opt, rec_ident& id)
{
    std::string& name = id.config;
    std::string cfg, lim;
    if (opt.config.empty()) {
        const char* satcfg = std::getenv("SATCFG");
        cfg = config_path(satcfg, mon.cfg_name, ".cfg");
        lim = config_path(satcfg, mon.cfg_name, ".lim");
        name = mon.cfg_name;
    } else {
        cfg = opt.config;
        // The .lim beside it: its extension .cfg replaced, or .lim added.
        lim = exp_ends_with_ci(cfg, ".cfg") ? cfg.substr(0, cfg.size() - 4) + ".lim" : cfg + ".lim";
        size_t sep = cfg.find_last_of('/');
        name = cfg.substr(sep == std::string::npos ? 0 : sep + 1);
        if (exp_ends_with_ci(name, ".cfg"))
            name.resize(name.size() - 4);
    }
    mon.raw_counts = opt.raw;
    cfg_result result = load_config_files(sat, cfg.c_str(), lim.c_str());
    show_config_diags(result, opt.verbose);
    if (result.status != 0)
        return false;
    id.satellite = rec_satellite_name(sat.satnum);
    return true;
}

}  // namespace

int exp_run(const exp_options& opt)
{
    static exp_state st;  // large: the packet and the per-channel figures
    st = exp_state{};
    st.opt = &opt;
    // The satellite of this run, read from its configuration; everything below is
    // handed it.
    sat_profile sat;
    if (!load_configuration(sat, opt, st.id))
        return EXP_NO_FILE;
    if (opt.format == EXP_CSV)
        exp_csv_prepare(sat, st.csv);
    if (opt.format == EXP_INFLUX)
        exp_influx_prepare(sat, st.id, st.influx);
    // The place goes with the records written; the summary and the pictures are of the
    // samples alone.
    if (opt.position && !opt.summary && !open_positions(st, sat))
        return EXP_NO_FILE;

    // The inputs: files as given, folders by their archive files, none: SATDATA's.
    std::vector<std::string> files;
    std::vector<std::string> inputs = opt.inputs;
    bool satdata = inputs.empty();
    if (satdata) {
        set_archive_dir();
        std::string dir = mon.archive_prefix;
        inputs.push_back(dir.empty() ? "." : dir);
    }
    for (const std::string& in : inputs) {
        if (exp_is_dir(in)) {
            size_t before = files.size();
            if (!exp_list_archives(sat, in, files)) {
                std::fprintf(stderr, "orbexport: cannot read folder %s\n", in.c_str());
                return EXP_NO_FILE;
            }
            // A folder without archives is a mistake (a wrong folder or extension), not
            // an empty export.
            if (files.size() == before) {
                std::fprintf(stderr, "orbexport: no archive files (YYMMDDHH%s%s) in %s%s\n",
                             sat.archive[0] == '.' ? "" : ".", sat.archive, in.c_str(),
                             satdata
                                 ? (std::getenv("SATDATA") ? " (SATDATA)" : " (SATDATA is not set)")
                                 : "");
                return EXP_NO_FILE;
            }
        } else {
            files.push_back(in);
        }
    }
    // Every input is opened before anything is written: a missing one fails the run.
    std::vector<FILE*> handles;
    auto close_all = [&] {
        for (FILE* f : handles)
            std::fclose(f);
    };
    for (const std::string& f : files) {
        FILE* h = std::fopen(f.c_str(), "rb");
        if (h == nullptr) {
            std::fprintf(stderr, "orbexport: cannot open %s: %s\n", f.c_str(),
                         std::strerror(errno));
            close_all();
            return EXP_NO_FILE;
        }
        handles.push_back(h);
    }

    // The main output carries the summary, or the export unless only pictures were asked.
    bool main_out = opt.summary || opt.plot_dir.empty() || !opt.output.empty();
    std::string temp;
    if (main_out) {
        if (opt.output.empty()) {
            st.out.file = stdout;
        } else {
            temp = opt.output + ".XXXXXX";
            int fd = mkstemp(temp.data());
            st.out.file = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (st.out.file == nullptr) {
                std::fprintf(stderr, "orbexport: cannot create %s: %s\n", temp.c_str(),
                             std::strerror(errno));
                close_all();
                return EXP_NO_FILE;
            }
            // The file gets the permissions a new file would get, not mkstemp's 0600.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
    }

    // First pass: the columns of wide are the channels that occur; a picture needs the
    // span and the usual interval of its series before it takes the samples.
    bool wide = main_out && !opt.summary && opt.format == EXP_WIDE;
    if (wide || !opt.plot_dir.empty()) {
        st.counting = true;
        for (size_t i = 0; i < files.size(); i++) {
            exp_input ignored;
            exp_read_archive(sat, handles[i], files[i], opt, true, ignored, st.packet, take_packet,
                             &st);
            std::rewind(handles[i]);
        }
        st.counting = false;
        for (exp_series& s : st.series)
            if (s.count > 0)
                exp_plot_ready(s);
    }
    if (main_out && !opt.summary) {
        std::string_view more = st.position ? EXP_POSITION_FIELDS : "";
        if (opt.format == EXP_CSV)
            exp_csv_header(st.out.buf, more);
        if (wide)
            exp_wide_header(sat, st.out.buf, st.present, more);
    }

    int status = EXP_OK;
    for (size_t i = 0; i < files.size(); i++) {
        exp_input in;
        in.path = files[i];
        if (exp_read_archive(sat, handles[i], files[i], opt, false, in, st.packet, take_packet,
                             &st) != EXP_OK)
            status = EXP_CORRUPT;
        st.inputs.push_back(in);
    }
    close_all();

    if (main_out && opt.summary)
        exp_write_summary(sat, st.out.buf, opt.format, st.stats, st.inputs, opt.decimals);
    bool failed = false;
    if (st.out.file != nullptr) {
        out_flush(st.out);
        if (std::fflush(st.out.file) != 0 || st.out.failed)
            failed = true;
        if (!temp.empty()) {
            if (fsync(fileno(st.out.file)) != 0)
                failed = true;
            if (std::fclose(st.out.file) != 0)
                failed = true;
            if (!failed && std::rename(temp.c_str(), opt.output.c_str()) != 0)
                failed = true;
            if (failed)
                std::remove(temp.c_str());
        }
        if (failed) {
            std::fprintf(stderr, "orbexport: cannot write %s\n",
                         opt.output.empty() ? "standard output" : opt.output.c_str());
            return EXP_NO_FILE;
        }
    }
    if (!opt.plot_dir.empty() && !exp_write_plots(sat, opt.plot_dir, st.series))
        return EXP_NO_FILE;
    return status;
}
