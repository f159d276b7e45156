// Reading archive files for orbexport: records parsed by the archive record's codec and
// judged by the exporter's own rule, chosen by time, decoded by the packet record.
#include "exporter/reader.h"
#include "sat/sat_profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "codec/archive_format.h"
#include "monitor/core/settings.h"

// Finds the archive files of a folder and walks through the records of one open file.
// exp_list_archives picks names with exp_archive_name, which leans on exp_ends_with_ci, and puts
// them in time order. exp_read_archive then reads a record in two steps, length first and body
// second, checks it, drops it if outside the chosen span, counts it in the input's figures,
// decodes it and hands it to take. The same packet object is reused for each record, so take must
// copy what it wants to keep.
int exp_read_archive(const sat_profile& sat, FILE* file, const std::string& path,
                     const exp_options& opt, bool quiet, exp_input& in, rec_packet& p,
                     exp_take take, void* ctx)
{
    uint8_t record[ARC_LEN_SIZE + EXP_RECORD_MAX];
    long long offset = 0;
    const std::array<bool, MAX_NCHANS>* only = opt.all_channels ? nullptr : &opt.channels;
    const char* name = path.c_str();
    for (;;) {
        size_t got = std::fread(record, 1, ARC_LEN_SIZE, file);
        if (got == 0)
            return EXP_OK;
        if (got == 1) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record cut short\n", name, offset);
            return EXP_CORRUPT;
        }
        // Parsed twice: with just the length field at hand, needing more is the one good answer,
        // and it bounds the length to what the buffer holds before the body is read.
        arc_record rec;
        // Shorter than its time field, or longer than any the monitor holds.
        if (arc_parse(std::span(record, ARC_LEN_SIZE), rec, EXP_RECORD_MAX) != ARC_NEED_MORE) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record length %zu corrupted\n", name,
                             offset, rec.length);
            return EXP_CORRUPT;
        }
        if (std::fread(record + ARC_LEN_SIZE, 1, rec.length, file) != rec.length ||
            arc_parse(std::span(record, rec.size), rec, EXP_RECORD_MAX) != ARC_OK) {
            if (!quiet)
                std::fprintf(stderr, "orbexport: %s: byte %lld: record cut short\n", name, offset);
            return EXP_CORRUPT;
        }
        const unsigned len = static_cast<unsigned>(rec.length);
        // An index below len is the place of the first illegal entry. For a record at byte 100 and
        // i = 4 the message names byte 100 + 2 + 4 = 106.
        if (size_t i = arc_first_illegal(rec.packet); i < len) {
            if (!quiet)
                std::fprintf(stderr,
                             "orbexport: %s: byte %lld: illegal entry type in record (0x%x)\n",
                             name, offset + 2 + static_cast<long long>(i),
                             arc_entry_type(static_cast<unsigned>(rec.packet[i + 1]) << 8));
            return EXP_CORRUPT;
        }
        uint32_t t = rec.time;
        // Advanced before the span test, so that records passed over still count in the byte
        // positions of later messages.
        offset += 2 + len;
        if ((opt.has_from && t < opt.from) || (opt.has_to && t > opt.to))
            continue;
        // Compared with the last record inside the span. The signed 64-bit difference turns a step
        // back in time into a negative number, not a huge pause.
        if (in.records > 0 && static_cast<int64_t>(t) - in.last > EXP_GAP)
            in.gaps++;
        if (in.records == 0)
            in.first = t;
        in.last = t;
        in.records++;
        rec_decode_packet(sat, rec.packet.data(), static_cast<int16_t>(len), t, p, only);
        take(ctx, p);
    }
}

bool exp_ends_with_ci(std::string_view s, std::string_view end)
{
    if (s.size() < end.size())
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (size_t i = 0; i < end.size(); i++)
        if (tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) !=
            tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

bool exp_is_dir(const std::string& path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// 9-digit names (years from 2000) after the 8-digit ones, so that name order is also time
// order across 1999/2000.
bool exp_list_archives(const sat_profile& sat, const std::string& dir,
                       std::vector<std::string>& files)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (exp_archive_name(e->d_name, sat.archive))
            names.push_back(e->d_name);
    closedir(d);
    // Shorter names first: 99123123 (1999) must come before 100010100 (2000), which plain text
    // order would turn round.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    for (const std::string& n : names)
        files.push_back(prefix + n);
    return true;
}

bool exp_archive_name(std::string_view name, std::string_view ext)
{
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        digits++;
    if (digits != 8 && digits != 9)
        return false;
    std::string_view rest = name.substr(digits);
    if (ext.empty() || ext[0] != '.') {
        if (rest.empty() || rest[0] != '.')
            return false;
        rest.remove_prefix(1);
    }
    // Equal sizes turn the test of the ending into a comparison of the whole extension: with ext
    // arc, 99123123.ARC passes and 99123123.xarc does not.
    return rest.size() == ext.size() && exp_ends_with_ci(rest, ext);
}
