// orbexport: archive files as calibrated engineering values; see export.h. The entry
// reads the station file for --position (the station's place and its element file).
#include <cstdio>
#include <string>

#include "exporter/export.h"
#include "share/station.h"

namespace {

int read_station(exp_options& opt)
{
    std::string path = station_file_path();
    if (path.empty())
        return EXP_OK;
    station_settings st;
    orb_report why;
    int r = station_read(path.c_str(), st, &why);
    if (r == STATION_BAD) {
        std::fprintf(stderr, "orbexport: %s\n", why.message);
        return EXP_NO_FILE;
    }
    if (r != STATION_OK)
        return EXP_OK;
    opt.station_elements = st.elements;
    // Without a place the look angles stay empty; the satellite's own place is given.
    if (st.has_latitude && st.has_longitude) {
        opt.has_station = true;
        opt.station = {st.latitude, st.longitude, st.has_altitude ? st.altitude : 0.0};
    }
    return EXP_OK;
}

}  // namespace

int main(int argc, char** argv)
{
    return exp_main(argc, argv, read_station);
}
