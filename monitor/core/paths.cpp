// The one path rule of the environment's directories, and the data directory's settings.
#include "monitor/core/paths.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "monitor/core/settings.h"

dir_value split_dir_value(std::string_view value)
{
    dir_value parts;
    if (value.size() >= 2 && value[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(value[0]))) {
        parts.drive = value.substr(0, 2);
        value.remove_prefix(2);
    }
    size_t sep = value.find_last_of("\\/");
    size_t name_at = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view name = value.substr(name_at);
    // A dot that begins the name starts no extension: "." and "..", and hidden
    // directories such as ".orb", name themselves.
    size_t dot = name.find_last_of('.');
    if (dot == 0 || name == "..")
        dot = std::string_view::npos;
    parts.dir = value.substr(0, name_at);
    parts.dir += name.substr(0, dot);
    for (char& c : parts.dir)
        if (c == '\\')
            c = '/';
    return parts;
}

std::string dir_prefix(std::string_view drive, std::string_view dir)
{
    std::string prefix(drive);
    prefix += dir;
    for (size_t i = drive.size(); i < prefix.size(); ++i)
        if (prefix[i] == '\\')
            prefix[i] = '/';
    // A drive alone ("C:") stays drive-relative.
    if (!dir.empty() && prefix.back() != '/')
        prefix += '/';
    return prefix;
}

void set_data_dir(const char* drive, const char* dir)
{
    std::snprintf(mon.archive_drive, sizeof mon.archive_drive, "%s", drive);
    std::snprintf(mon.archive_dir, sizeof mon.archive_dir, "%s", dir);
    std::string prefix = dir_prefix(mon.archive_drive, mon.archive_dir);
    std::snprintf(mon.archive_prefix, sizeof mon.archive_prefix, "%s", prefix.c_str());
}

void set_archive_dir()
{
    const char* value = std::getenv("SATDATA");
    dir_value parts = split_dir_value(value ? value : "");
    set_data_dir(parts.drive.c_str(), parts.dir.c_str());
}
