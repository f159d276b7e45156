// orbexport's reading of archive files: the archive files of a folder in time order, and
// the records of one file, checked, chosen by the time span of the options and decoded
// into packet records. Nothing is printed but the line on a corrupted record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sat/sat_profile.h"
#include "exporter/export.h"
#include "record/packet_record.h"

// What one input held of the chosen span: the summary's figures of it.
struct exp_input {
    std::string path;
    long long records = 0;
    uint32_t first = 0, last = 0;
    long long gaps = 0;  // pauses of more than EXP_GAP seconds between records
};

// Called with each record read, decoded.
using exp_take = void (*)(void* ctx, const rec_packet& p);

// Reads the archive file open as file (named path) record by record: every record in the
// span of opt's --from and --to is counted in in, decoded into p (the channels of opt's
// --channels) and given to take. Returns EXP_OK at its end, EXP_CORRUPT after one line on
// stderr (unless quiet) at a record that is corrupted, cut short or holds an illegal
// entry type (3-15; orbconv stops at those too); nothing of that record is taken.
int exp_read_archive(const sat_profile& sat, FILE* file, const std::string& path,
                     const exp_options& opt, bool quiet, exp_input& in, rec_packet& p,
                     exp_take take, void* ctx);
// True when name is an archive file name as the monitor makes them: the digits of
// YYMMDDHH (8 or 9, years since 1900), then the extension ext (a dot before unless ext
// starts with one), letters of any case.
bool exp_archive_name(std::string_view name, std::string_view ext);
// Appends the archive files of folder dir (by the monitor's archive extension) to files,
// in time order. False when the folder cannot be read.
bool exp_list_archives(const sat_profile& sat, const std::string& dir,
                       std::vector<std::string>& files);
// True when path names a folder.
bool exp_is_dir(const std::string& path);
// True when s ends with end, letters of any case.
bool exp_ends_with_ci(std::string_view s, std::string_view end);
