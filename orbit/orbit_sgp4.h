// The orbit model: SGP4 for near-Earth orbits and its deep-space part (periods of 225
// minutes or more: lunar-solar terms and the 12 h and 24 h resonances), with the WGS-72
// constants and the improved mode of the revised model. orbit_sgp4_init turns mean
// elements into a model record once; orbit_sgp4 gives the position and velocity in TEME
// at minutes from the elements' epoch. The record is not changed by a propagation (the
// resonance integrator starts from the epoch at every call), so one record may be used
// from several threads at once. No I/O, no allocation.
#pragma once

#include <cstdint>

// The result codes of orbit_sgp4_init and orbit_sgp4 (those of the published model).
constexpr int ORBIT_OK = 0;
constexpr int ORBIT_ERR_MEAN_ECC = 1;      // mean eccentricity outside [-0.001, 1)
constexpr int ORBIT_ERR_MEAN_MOTION = 2;   // mean motion not positive
constexpr int ORBIT_ERR_PERT_ECC = 3;      // perturbed eccentricity outside [0, 1]
constexpr int ORBIT_ERR_SEMI_LATUS = 4;    // semi-latus rectum below zero
constexpr int ORBIT_ERR_DECAYED = 6;       // the orbit's radius is below the Earth's

// Mean elements as two-line sets and OMM carry them, in the units of the model.
struct orbit_mean_elements {
    int32_t norad = 0;
    double epoch_jd = 0;       // the epoch, Julian date (UTC), whole part
    double epoch_jd_frac = 0;  // its fraction, kept apart for precision
    double bstar = 0;          // drag term, 1/earth radii
    double ndot = 0;           // first derivative of mean motion / 2, rev/day^2 (unused by SGP4)
    double nddot = 0;          // second derivative / 6, rev/day^3 (unused by SGP4)
    double inclination = 0;    // degrees
    double raan = 0;           // right ascension of the ascending node, degrees
    double eccentricity = 0;
    double arg_perigee = 0;    // degrees
    double mean_anomaly = 0;   // degrees
    double mean_motion = 0;    // revolutions per day (Kozai)
};

struct orbit_state {
    double r[3];  // km, TEME
    double v[3];  // km/s, TEME
};

// The model record: the constants the propagation needs, computed once at initialisation.
struct orbit_model {
    int error = 0;
    bool deep = false;      // deep-space part (period of 225 minutes or more)
    bool simple = false;    // the short drag form (perigee below 220 km, or deep space)
    int resonance = 0;      // 0 none, 1 one day, 2 half a day
    double epoch_jd = 0, epoch_jd_frac = 0;
    // mean elements, radians and radians/minute
    double ecco, argpo, inclo, mo, no_kozai, no, nodeo, bstar;
    double gsto;
    double ao_kozai_free;  // (XKE / no)^(2/3): the semi-major axis factor while nm is no
    double sinio, cosio;   // of the mean inclination, which stays near the Earth
    // near-Earth constants
    double aycof, con41, cc1, cc4, cc5, d2, d3, d4, delmo, eta, argpdot, omgcof, sinmao,
        t2cof, t3cof, t4cof, t5cof, x1mth2, x7thm1, mdot, nodedot, xlcof, xmcof, nodecf;
    // deep-space constants
    double e3, ee2, peo, pgho, pho, pinco, plo, se2, se3, sgh2, sgh3, sgh4, sh2, sh3, si2,
        si3, sl2, sl3, sl4, xgh2, xgh3, xgh4, xh2, xh3, xi2, xi3, xl2, xl3, xl4, zmol, zmos;
    double d2201, d2211, d3210, d3222, d4410, d4422, d5220, d5232, d5421, d5433, dedt, del1,
        del2, del3, didt, dmdt, dnodt, domdt, xfact, xlamo;
};

// Builds the model of el. ORBIT_OK, or the model's error code (also in model.error).
int orbit_sgp4_init(const orbit_mean_elements& el, orbit_model& model);
// The state at minutes after the epoch (before it when negative). ORBIT_OK, or an error
// code, in which case out holds the last values computed (meaningless for codes 1 to 4).
int orbit_sgp4(const orbit_model& model, double minutes, orbit_state& out);
// The name of an error code, one line, for messages.
const char* orbit_sgp4_error_text(int code);
