// The configurations that the stations' messages name: for each name, what the hub takes
// from <SATCFG>/<name>.cfg (the satellite's two addresses and the archive extension),
// read once by the monitor's own configuration reader. A name that is no plain file name,
// or whose file is not there, gets the satellite's defaults.
#include <cstdlib>
#include <map>

#include "hub/hub.h"
#include "sat/sat_profile.h"
#include "monitor/core/config.h"
#include "monitor/core/settings.h"

namespace {

// Names of no configuration (misspelt, or sent by anyone who can publish) are remembered
// only up to this many; past it each is answered by the defaults without being kept, so
// that a stream of made-up names cannot fill the hub's memory.
constexpr size_t UNFOUND_KEPT = 64;

struct profile_cache {
    std::map<std::string, hub_profile, std::less<>> by_name;
    size_t unfound = 0;  // names kept that name no configuration
    hub_profile none;    // the answer to a name past UNFOUND_KEPT
};
profile_cache cache;

// A name from a message names a file only when it can name nothing but a file of the
// configuration folder: letters, digits, '_', '-' and '.', not first, not too long.
bool plain_name(std::string_view name)
{
    if (name.empty() || name.size() >= sizeof mon.cfg_name || name[0] == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

}  // namespace

const hub_profile& hub_profile_of(std::string_view config)
{
    if (auto it = cache.by_name.find(config); it != cache.by_name.end())
        return it->second;
    hub_profile p;
    p.name = config;
    if (plain_name(config)) {
        // The reader fills a profile of its own and sets the monitor's settings: the hub's
        // own are kept, and each configuration is read from the defaults.
        sat_profile sat;
        const monitor_settings kept = mon;
        mon = monitor_settings{};
        std::string name(config);
        const char* satcfg = std::getenv("SATCFG");
        std::string cfg = config_path(satcfg, name.c_str(), ".cfg");
        std::string lim = config_path(satcfg, name.c_str(), ".lim");
        std::string text;
        if (cfg_read_file(cfg.c_str(), text) &&
            load_config_files(sat, cfg.c_str(), lim.c_str()).status == 0) {
            p.found = true;
            p.path = cfg;
            p.source = sat.source;
            p.destination = sat.destination;
            p.archive = sat.archive;
        }
        mon = kept;
    }
    // The reader keeps only texts that are addresses, and the defaults are: the filter is
    // always made from the pair the profile names.
    if (ax25_filter_make(p.filter, p.destination.c_str(), p.source.c_str()) != 0)
        ax25_filter_make(p.filter, AX25_DESTINATION_DEFAULT, AX25_SOURCE_DEFAULT);
    if (!p.found) {
        if (cache.unfound >= UNFOUND_KEPT) {
            cache.none = std::move(p);
            return cache.none;
        }
        cache.unfound++;
    }
    return cache.by_name.emplace(p.name, std::move(p)).first->second;
}

size_t hub_profiles_kept()
{
    return cache.by_name.size();
}

void hub_profile_forget()
{
    cache.by_name.clear();
    cache.unfound = 0;
}
