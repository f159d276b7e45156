// A helper of the end-to-end checks: prints what the orbit room computes, for scripts
// that hold it against other programs.
//   orbit_probe sun T...             the Sun's unit vector (equator of date) at POSIX times
//   orbit_probe shadow FILE N FROM TO  the changes of sunlight of NORAD N: "T 0|1" a line
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_sun.h"

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "sun") == 0) {
        for (int i = 2; i < argc; ++i) {
            double s[3];
            orbit_sun_position(std::atof(argv[i]), s);
            double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            std::printf("%.12f %.12f %.12f\n", s[0] / n, s[1] / n, s[2] / n);
        }
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "shadow") == 0) {
        std::vector<orbit_element_set> sets;
        orb_report why;
        if (orbit_elements_read(argv[2], sets, &why) != ORBIT_ELEMENTS_OK) {
            std::fprintf(stderr, "%s\n", why.message);
            return 2;
        }
        const orbit_element_set* set = orbit_elements_find(sets, std::atoi(argv[3]));
        orbit_model m;
        if (set == nullptr || orbit_sgp4_init(set->el, m) != ORBIT_OK)
            return 3;
        std::vector<orbit_shadow_change> changes;
        if (orbit_shadow_changes(m, std::atof(argv[4]), std::atof(argv[5]), changes) != ORBIT_OK)
            return 3;
        for (const orbit_shadow_change& c : changes)
            std::printf("%.3f %d\n", c.t, c.sunlit ? 1 : 0);
        return 0;
    }
    std::fputs("usage: orbit_probe sun T... | orbit_probe shadow FILE NORAD FROM TO\n", stderr);
    return 1;
}
