// The directories that the environment names (SATCFG for the configuration and limits
// files, SATDATA for the archive and dump files) and the prefixes that file names are
// built on. One rule for both; nothing here opens a file.
#pragma once

#include <string>
#include <string_view>

// A directory value split: its drive ("C:" or empty) and its directory, built with '/'.
struct dir_value {
    std::string drive;
    std::string dir;
};

// The directory that value names: a drive "X:" (a letter and a colon) kept in front, '\'
// and '/' both separators, the last name taken as one more directory level with its
// extension dropped; a dot that begins that name ("." "..", ".orb") starts no extension.
// So a value with or without a final separator names the same directory.
dir_value split_dir_value(std::string_view value);
// The ready prefix of file names in drive and dir: drive, dir with every '\' as '/', and
// a '/' unless dir is empty (the current directory, or the drive's) or ends in one.
std::string dir_prefix(std::string_view drive, std::string_view dir);
// Sets mon.archive_drive and mon.archive_dir (each cut to its field) and their prefix
// mon.archive_prefix.
void set_data_dir(const char* drive, const char* dir);
// The data directory from SATDATA by split_dir_value (unset or empty: the current
// directory), through set_data_dir.
void set_archive_dir();
