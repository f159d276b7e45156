// Frames and passes: the geodetic round trip, the look angles of a satellite straight up,
// the sign of the Doppler shift, and the pass search's handling of the minimum elevation,
// a pass under way at the start and a satellite that never sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orbit/orbit_elements.h"
#include "orbit/orbit_frames.h"
#include "orbit/orbit_pass.h"

namespace {

TEST(OrbitFrames, GeodeticRoundTrip)
{
    const orbit_geodetic points[] = {
        {52.0, 4.9, 0.02}, {0.0, -179.9, 420.0}, {-70.0, 11.8, 0.0},
        {89.9999, 45.0, 550.0}, {-90.0, 0.0, 35786.0},
    };
    for (const orbit_geodetic& p : points) {
        double r[3];
        orbit_geodetic_to_ecef(p.latitude, p.longitude, p.altitude, r);
        orbit_geodetic back = orbit_ecef_to_geodetic(r);
        EXPECT_NEAR(back.latitude, p.latitude, 1e-9) << p.latitude;
        if (std::fabs(p.latitude) < 90.0) {
            EXPECT_NEAR(back.longitude, p.longitude, 1e-9) << p.latitude;
        }
        EXPECT_NEAR(back.altitude, p.altitude, 1e-6) << p.latitude;
    }
}

TEST(OrbitFrames, LookAnglesAndDoppler)
{
    orbit_station st{52.0, 4.9, 20.0};
    // 500 km straight above the station (along the ellipsoid's normal), moving north
    // and away: elevation 90, range 500 km, range rate the upward speed
    orbit_state sat{};
    orbit_geodetic_to_ecef(st.latitude, st.longitude, 0.02 + 500.0, sat.r);
    double lat = st.latitude * M_PI / 180, lon = st.longitude * M_PI / 180;
    double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    for (int k = 0; k < 3; ++k)
        sat.v[k] = 7.0 * north[k] + 0.5 * up[k];
    orbit_look look = orbit_look_angles(st, sat);
    EXPECT_NEAR(look.elevation, 90.0, 1e-6);
    EXPECT_NEAR(look.range, 500.0, 1e-6);
    EXPECT_NEAR(look.range_rate, 0.5, 1e-9);
    // 1000 km north of it along the ground's tangent: elevation 0, azimuth 0
    for (int k = 0; k < 3; ++k)
        sat.r[k] -= 500.0 * up[k] - 1000.0 * north[k];
    look = orbit_look_angles(st, sat);
    EXPECT_NEAR(look.elevation, 0.0, 1e-9);
    EXPECT_NEAR(look.azimuth, 0.0, 1e-9);
    EXPECT_NEAR(look.range_rate, 7.0, 1e-9);
    // moving away lowers the frequency heard, coming closer raises it
    EXPECT_NEAR(orbit_doppler(437.5e6, 7.0) - 437.5e6, -10215.0, 1.0);
    EXPECT_GT(orbit_doppler(437.5e6, -7.0), 437.5e6);
}

orbit_model model_of(const char* l1, const char* l2)
{
    orbit_mean_elements el;
    EXPECT_EQ(orbit_tle_parse(l1, l2, true, el, nullptr), ORBIT_ELEMENTS_OK);
    orbit_model m;
    EXPECT_EQ(orbit_sgp4_init(el, m), ORBIT_OK);
    return m;
}

constexpr double EPOCH = 1798761600.0;  // 2027-01-01T00:00:00Z

TEST(OrbitPasses, MinimumElevationAndAPassUnderWay)
{
    orbit_model m = model_of("1 90001U 27001A   27001.00000000  .00000000  00000-0  20000-3 0  9995",
                             "2 90001  51.6400 120.0000 0001000   0.0000   0.0000 15.48880433    17");
    orbit_station st{52.0, 4.9, 20.0};
    std::vector<orbit_pass> all, high;
    ASSERT_EQ(orbit_passes(m, st, EPOCH, EPOCH + 2 * 86400.0, 0.0, all), ORBIT_OK);
    ASSERT_EQ(orbit_passes(m, st, EPOCH, EPOCH + 2 * 86400.0, 10.0, high), ORBIT_OK);
    ASSERT_GT(all.size(), 4u);
    // the passes above 10 degrees: those of 0 that climb above 10, each inside its pass
    size_t k = 0;
    for (const orbit_pass& p : all) {
        EXPECT_LT(p.aos, p.tca);
        EXPECT_LT(p.tca, p.los);
        orbit_view v;
        ASSERT_EQ(orbit_view_at(m, st, p.aos, v), ORBIT_OK);
        EXPECT_NEAR(v.look.elevation, 0.0, 1e-4);
        if (p.max_elevation <= 10.0)
            continue;
        ASSERT_LT(k, high.size());
        EXPECT_NEAR(high[k].tca, p.tca, 1e-2);
        EXPECT_GT(high[k].aos, p.aos);
        EXPECT_LT(high[k].los, p.los);
        ASSERT_EQ(orbit_view_at(m, st, high[k].los, v), ORBIT_OK);
        EXPECT_NEAR(v.look.elevation, 10.0, 1e-4);
        ++k;
    }
    EXPECT_EQ(k, high.size());
    // a search that starts halfway through a pass gives that pass whole
    const orbit_pass& p = all[1];
    std::vector<orbit_pass> from_mid;
    ASSERT_EQ(orbit_passes(m, st, p.tca, p.tca + 600.0, 0.0, from_mid), ORBIT_OK);
    ASSERT_EQ(from_mid.size(), 1u);
    EXPECT_NEAR(from_mid[0].aos, p.aos, 1e-2);
    EXPECT_NEAR(from_mid[0].los, p.los, 1e-2);
    EXPECT_FALSE(from_mid[0].aos_clipped);
}

TEST(OrbitPasses, ASatelliteThatNeverSets)
{
    // geostationary over 0 degrees east, seen from 52N 4.9E: up all the time
    orbit_model m = model_of("1 90010U 27001A   27001.00000000  .00000000  00000-0  00000-0 0  9990",
                             "2 90010   0.0100 100.0000 0001000   0.0000   5.0000  1.00270000    11");
    std::vector<orbit_pass> passes;
    ASSERT_EQ(orbit_passes(m, orbit_station{52.0, 4.9, 0.0}, EPOCH, EPOCH + 86400.0, 0.0, passes),
              ORBIT_OK);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].aos_clipped);
    EXPECT_TRUE(passes[0].los_clipped);
    EXPECT_LT(passes[0].aos, EPOCH);
    EXPECT_GT(passes[0].los, EPOCH + 86400.0);
}

}  // namespace
