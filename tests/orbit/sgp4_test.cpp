// The model against its published verification set: every case of SGP4-VER.TLE at every
// time of tcppver.out (from python3-sgp4's data, read where Debian installs it), within
// 1 cm and 1e-5 km/s; a case whose listing stops early must end there with its error.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_sgp4.h"

namespace {

const char* const VER_DIR = "/usr/lib/python3/dist-packages/sgp4";

struct ver_case {
    std::string line1, line2;
    double start = 0, stop = 0, step = 0;
};

struct ver_row {
    double t, r[3], v[3];
};

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The error of each case whose listing stops before its stop time, by catalogue number.
const std::map<int, int> EXPECTED_ERRORS = {
    {22312, ORBIT_ERR_MEAN_ECC},   {28350, ORBIT_ERR_MEAN_ECC},  {28872, ORBIT_ERR_DECAYED},
    {29141, ORBIT_ERR_DECAYED},    {33333, ORBIT_ERR_SEMI_LATUS}, {33334, ORBIT_ERR_PERT_ECC},
    {20413, ORBIT_ERR_DECAYED},  // the second case of 20413, run for years
};

TEST(Sgp4Verification, EveryCaseAtEveryTime)
{
    std::string tle, out;
    if (!read_file(std::string(VER_DIR) + "/SGP4-VER.TLE", tle) ||
        !read_file(std::string(VER_DIR) + "/tcppver.out", out))
        GTEST_SKIP() << "SKIP: python3-sgp4's verification data is not installed";

    std::vector<ver_case> cases;
    std::istringstream tl(tle);
    std::string line;
    while (std::getline(tl, line)) {
        if (line.starts_with("1 ")) {
            ver_case c;
            c.line1 = line;
        } else if (line.starts_with("2 ")) {
            ver_case c;
            c.line2 = line.substr(0, 69);
            std::istringstream rest(line.substr(69));
            rest >> c.start >> c.stop >> c.step;
            cases.push_back(c);
        }
    }
    // the line 1 of each case, in order
    {
        std::istringstream again(tle);
        size_t k = 0;
        while (std::getline(again, line))
            if (line.starts_with("1 ") && k < cases.size())
                cases[k++].line1 = line;
    }

    std::vector<std::pair<int, std::vector<ver_row>>> listed;
    std::istringstream ol(out);
    while (std::getline(ol, line)) {
        if (line.find("xx") != std::string::npos) {
            listed.push_back({std::stoi(line), {}});
            continue;
        }
        ver_row r{};
        std::istringstream f(line);
        if (f >> r.t >> r.r[0] >> r.r[1] >> r.r[2] >> r.v[0] >> r.v[1] >> r.v[2])
            listed.back().second.push_back(r);
    }
    ASSERT_EQ(cases.size(), listed.size());

    size_t rows = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const ver_case& c = cases[i];
        orbit_mean_elements el;
        orb_report why;
        ASSERT_EQ(orbit_tle_parse(c.line1, c.line2, false, el, &why), ORBIT_ELEMENTS_OK)
            << c.line1 << ": " << why.message;
        ASSERT_EQ(el.norad, listed[i].first);
        orbit_model m;
        int init = orbit_sgp4_init(el, m);
        auto expected = EXPECTED_ERRORS.find(el.norad);
        const std::vector<ver_row>& want = listed[i].second;
        if (init != ORBIT_OK) {
            // the listing's one row is then the state of the case before, left over
            ASSERT_NE(expected, EXPECTED_ERRORS.end()) << el.norad << ": init gives " << init;
            EXPECT_EQ(init, expected->second) << el.norad;
            continue;
        }
        for (const ver_row& r : want) {
            orbit_state s{};
            ASSERT_EQ(orbit_sgp4(m, r.t, s), ORBIT_OK) << el.norad << " at " << r.t;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(s.r[k], r.r[k], 1e-5) << el.norad << " at " << r.t << " r" << k;
                EXPECT_NEAR(s.v[k], r.v[k], 1e-5) << el.norad << " at " << r.t << " v" << k;
            }
            ++rows;
        }
        // where the listing ends before the stop time, the next time gives the error
        double last = want.empty() ? c.start - c.step : want.back().t;
        if (last < c.stop - 1e-9 || want.empty()) {
            ASSERT_NE(expected, EXPECTED_ERRORS.end()) << el.norad << " ends early at " << last;
            double next = want.empty() ? c.start : std::min(last + c.step, c.stop);
            orbit_state s{};
            int rc = orbit_sgp4(m, next, s);
            EXPECT_EQ(rc, expected->second) << el.norad << " at " << next;
        }
    }
    EXPECT_GT(rows, 500u);
}

}  // namespace
