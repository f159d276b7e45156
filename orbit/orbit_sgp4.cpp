// SGP4 and its deep-space part, from the equations of the revised model (WGS-72
// constants, improved mode). The names of the quantities follow the model's own so that
// each line can be held against its equation.
#include "orbit/orbit_sgp4.h"

#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double TWOPI = 2.0 * PI;
constexpr double DEG2RAD = PI / 180.0;
constexpr double X2O3 = 2.0 / 3.0;

// WGS-72
constexpr double MU = 398600.8;               // km^3/s^2
constexpr double RE = 6378.135;               // km
constexpr double J2 = 0.001082616;
constexpr double J3 = -0.00000253881;
constexpr double J4 = -0.00000165597;
constexpr double J3OJ2 = J3 / J2;
// The model works in earth radii and minutes, where XKE is about 0.0743669; km and seconds come in
// only when orbit_sgp4 writes its result. VKMPERSEC reads XKE, so the two stay in this order.
const double XKE = 60.0 / std::sqrt(RE * RE * RE / MU);  // sqrt(GM) in earth radii^1.5/min
const double VKMPERSEC = RE * XKE / 60.0;
// A mean motion of 15.5 rev/day divided by this (229.18) is 0.06763 rad/min, a period of about
// 92.9 minutes.
constexpr double XPDOTP = 1440.0 / TWOPI;     // rev/day per rad/min

// Greenwich mean sidereal time (IAU 1982), radians, of a Julian date of UT1.
double gstime(double jdut1)
{
    // The same polynomial as orbit_gmst of orbit_frames.cpp: the sum is in seconds of time, and
    // 240 of them make a degree. The angle is brought into [0, 2 pi).
    double tut1 = (jdut1 - 2451545.0) / 36525.0;
    double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                  (876600.0 * 3600 + 8640184.812866) * tut1 + 67310.54841;
    temp = std::fmod(temp * DEG2RAD / 240.0, TWOPI);
    if (temp < 0.0)
        temp += TWOPI;
    return temp;
}

// The lunar-solar terms shared by the initialisation and the periodics.
struct dscom_out {
    double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq;
    // s1 to s7 and the z terms belong to the Moon, ss1 to ss7 and the sz terms to the Sun. dsinit
    // reads both sets for the secular rates, after dscom has filled them.
    double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
    double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
    double nm;
};

// Works out how strongly the Sun and the Moon pull on this orbit. The same geometry is run once
// for each body. The results go two ways: into o, which dsinit uses during the initialisation and
// which is then dropped, and into m, whose coefficients dpper reads at each deep-space
// propagation. np must not be zero, since its inverse scales the terms.
void dscom(double epoch, double ep, double argpp, double tc, double inclp, double nodep,
           double np, dscom_out& o, orbit_model& m)
{
    // zes and zel appear again in dpper with the same values. The coefficients made here and the
    // angles formed there belong together, so a change in one place needs the same change in the
    // other.
    constexpr double zes = 0.01675, zel = 0.05490, c1ss = 2.9864797e-6, c1l = 4.7968065e-7,
                     zsinis = 0.39785416, zcosis = 0.91744867, zcosgs = 0.1945905,
                     zsings = -0.98088458;
    o.nm = np;
    o.em = ep;
    o.snodm = std::sin(nodep);
    o.cnodm = std::cos(nodep);
    o.sinomm = std::sin(argpp);
    o.cosomm = std::cos(argpp);
    o.sinim = std::sin(inclp);
    o.cosim = std::cos(inclp);
    o.emsq = o.em * o.em;
    double betasq = 1.0 - o.emsq;
    o.rtemsq = std::sqrt(betasq);

    // dpper subtracts these five from its sums. At zero the periodics are applied in full, the
    // epoch included, and are not measured from their value at the epoch.
    m.peo = m.pinco = m.plo = m.pgho = m.pho = 0.0;
    // Days from JD 2415020.0, as epoch counts from JD 2433281.5: for JD 2451545.0 epoch is 18263.5
    // and day is 36525.0.
    o.day = epoch + 18261.5 + tc / 1440.0;
    double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * o.day, TWOPI);
    double stem = std::sin(xnodce), ctem = std::cos(xnodce);
    // The Moon's inclination to the equator follows from its node. The cosine stays between 0.878
    // and 0.949, so zsinil is at least about 0.31 and the divisions by it below cannot meet zero.
    double zcosil = 0.91375164 - 0.03568096 * ctem;
    double zsinil = std::sqrt(1.0 - zcosil * zcosil);
    double zsinhl = 0.089683511 * stem / zsinil;
    double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
    o.gam = 5.8351514 + 0.0019443680 * o.day;
    double zx = 0.39785416 * stem / zsinil;
    double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    // atan2 keeps the quadrant, which the quotient of zx and zy alone would lose.
    zx = std::atan2(zx, zy);
    zx = o.gam + zx - xnodce;
    double zcosgl = std::cos(zx), zsingl = std::sin(zx);

    double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
    double zcosh = o.cnodm, zsinh = o.snodm, cc = c1ss, xnoi = 1.0 / o.nm;
    // The first turn runs with the Sun's angles set above and the second with the Moon's, which
    // the first puts in place at its end. The order matters, because the solar results are stored
    // under their own names before the variables are used again.
    for (int lsflg = 1; lsflg <= 2; ++lsflg) {
        double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        double a8 = zsing * zsini;
        double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        double a10 = zcosg * zsini;
        double a2 = o.cosim * a7 + o.sinim * a8;
        double a4 = o.cosim * a9 + o.sinim * a10;
        double a5 = -o.sinim * a7 + o.cosim * a8;
        double a6 = -o.sinim * a9 + o.cosim * a10;
        // x1 to x4 turn a1 to a4 by the argument of perigee, and x5 to x8 do the same with a5 and
        // a6. The z terms below are quadratic forms in these.
        double x1 = a1 * o.cosomm + a2 * o.sinomm;
        double x2 = a3 * o.cosomm + a4 * o.sinomm;
        double x3 = -a1 * o.sinomm + a2 * o.cosomm;
        double x4 = -a3 * o.sinomm + a4 * o.cosomm;
        double x5 = a5 * o.sinomm;
        double x6 = a6 * o.sinomm;
        double x7 = a5 * o.cosomm;
        double x8 = a6 * o.cosomm;
        double z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
        double z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
        double z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
        double z1 = 3.0 * (a1 * a1 + a2 * a2) + z31 * o.emsq;
        double z2 = 6.0 * (a1 * a3 + a2 * a4) + z32 * o.emsq;
        double z3 = 3.0 * (a3 * a3 + a4 * a4) + z33 * o.emsq;
        double z11 = -6.0 * a1 * a5 + o.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
        double z12 = -6.0 * (a1 * a6 + a3 * a5) +
                     o.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
        double z13 = -6.0 * a3 * a6 + o.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
        double z21 = 6.0 * a2 * a5 + o.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
        double z22 = 6.0 * (a4 * a5 + a2 * a6) +
                     o.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
        double z23 = 6.0 * a4 * a6 + o.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
        // The final z1 to z3 are built from their own first values and from z31 to z33, so these
        // lines have to follow both.
        z1 = z1 + z1 + betasq * z31;
        z2 = z2 + z2 + betasq * z32;
        z3 = z3 + z3 + betasq * z33;
        // s3 comes first: s2 and s4 are scaled from it, and s1 from s4.
        double s3 = cc * xnoi;
        double s2 = -0.5 * s3 / o.rtemsq;
        double s4 = s3 * o.rtemsq;
        double s1 = -15.0 * o.em * s4;
        double s5 = x1 * x3 + x2 * x4;
        double s6 = x2 * x3 + x1 * x4;
        double s7 = x2 * x4 - x1 * x3;
        if (lsflg == 1) {
            o.ss1 = s1; o.ss2 = s2; o.ss3 = s3; o.ss4 = s4; o.ss5 = s5; o.ss6 = s6; o.ss7 = s7;
            o.sz1 = z1; o.sz2 = z2; o.sz3 = z3;
            o.sz11 = z11; o.sz12 = z12; o.sz13 = z13;
            o.sz21 = z21; o.sz22 = z22; o.sz23 = z23;
            o.sz31 = z31; o.sz32 = z32; o.sz33 = z33;
            zcosg = zcosgl;
            zsing = zsingl;
            zcosi = zcosil;
            zsini = zsinil;
            // Cosine and sine of the difference between the satellite's node and the Moon's node
            // angle, by the subtraction formulas. The first turn needed no such difference and
            // used the satellite's node itself.
            zcosh = zcoshl * o.cnodm + zsinhl * o.snodm;
            zsinh = o.snodm * zcoshl - o.cnodm * zsinhl;
            cc = c1l;
        } else {
            o.s1 = s1; o.s2 = s2; o.s3 = s3; o.s4 = s4; o.s5 = s5; o.s6 = s6; o.s7 = s7;
            o.z1 = z1; o.z2 = z2; o.z3 = z3;
            o.z11 = z11; o.z12 = z12; o.z13 = z13;
            o.z21 = z21; o.z22 = z22; o.z23 = z23;
            o.z31 = z31; o.z32 = z32; o.z33 = z33;
        }
    }
    // The Moon's and the Sun's mean anomalies at the epoch. dpper moves them on by znl and zns per
    // minute.
    m.zmol = std::fmod(4.7199672 + 0.22997150 * o.day - o.gam, TWOPI);
    m.zmos = std::fmod(6.2565837 + 0.017201977 * o.day, TWOPI);

    // solar terms
    m.se2 = 2.0 * o.ss1 * o.ss6;
    // From here to the end the factors that do not change with time are collected. Each name with
    // 2 or 3 at its end is later multiplied by f2 or f3 in dpper, and each with 4 by the sine of
    // the body's true anomaly.
    m.se3 = 2.0 * o.ss1 * o.ss7;
    m.si2 = 2.0 * o.ss2 * o.sz12;
    m.si3 = 2.0 * o.ss2 * (o.sz13 - o.sz11);
    m.sl2 = -2.0 * o.ss3 * o.sz2;
    m.sl3 = -2.0 * o.ss3 * (o.sz3 - o.sz1);
    m.sl4 = -2.0 * o.ss3 * (-21.0 - 9.0 * o.emsq) * zes;
    m.sgh2 = 2.0 * o.ss4 * o.sz32;
    m.sgh3 = 2.0 * o.ss4 * (o.sz33 - o.sz31);
    m.sgh4 = -18.0 * o.ss4 * zes;
    m.sh2 = -2.0 * o.ss2 * o.sz22;
    m.sh3 = -2.0 * o.ss2 * (o.sz23 - o.sz21);
    // lunar terms
    m.ee2 = 2.0 * o.s1 * o.s6;
    m.e3 = 2.0 * o.s1 * o.s7;
    m.xi2 = 2.0 * o.s2 * o.z12;
    m.xi3 = 2.0 * o.s2 * (o.z13 - o.z11);
    m.xl2 = -2.0 * o.s3 * o.z2;
    m.xl3 = -2.0 * o.s3 * (o.z3 - o.z1);
    m.xl4 = -2.0 * o.s3 * (-21.0 - 9.0 * o.emsq) * zel;
    m.xgh2 = 2.0 * o.s4 * o.z32;
    m.xgh3 = 2.0 * o.s4 * (o.z33 - o.z31);
    m.xgh4 = -18.0 * o.s4 * zel;
    m.xh2 = -2.0 * o.s2 * o.z22;
    m.xh3 = -2.0 * o.s2 * (o.z23 - o.z21);
}

// The lunar-solar periodics at t minutes, added to the elements.
void dpper(const orbit_model& m, double t, double& ep, double& inclp, double& nodep,
           double& argpp, double& mp)
{
    // Each body's place at t gives three functions of time (f2, f3 and sinzf), and the stored
    // coefficients turn them into changes of the five elements. The Sun is done first and the Moon
    // second with the same variables. The model is only read, so the result depends on t and the
    // elements passed in, not on earlier calls.
    constexpr double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;
    double zm = m.zmos + zns * t;
    // The true anomaly from the mean one, to first order in the eccentricity: zes for the Sun here
    // and zel for the Moon below.
    double zf = zm + 2.0 * zes * std::sin(zm);
    double sinzf = std::sin(zf);
    double f2 = 0.5 * sinzf * sinzf - 0.25;
    double f3 = -0.5 * sinzf * std::cos(zf);
    double ses = m.se2 * f2 + m.se3 * f3;
    double sis = m.si2 * f2 + m.si3 * f3;
    double sls = m.sl2 * f2 + m.sl3 * f3 + m.sl4 * sinzf;
    double sghs = m.sgh2 * f2 + m.sgh3 * f3 + m.sgh4 * sinzf;
    double shs = m.sh2 * f2 + m.sh3 * f3;
    zm = m.zmol + znl * t;
    zf = zm + 2.0 * zel * std::sin(zm);
    sinzf = std::sin(zf);
    f2 = 0.5 * sinzf * sinzf - 0.25;
    f3 = -0.5 * sinzf * std::cos(zf);
    double sel = m.ee2 * f2 + m.e3 * f3;
    double sil = m.xi2 * f2 + m.xi3 * f3;
    double sll = m.xl2 * f2 + m.xl3 * f3 + m.xl4 * sinzf;
    double sghl = m.xgh2 * f2 + m.xgh3 * f3 + m.xgh4 * sinzf;
    double shll = m.xh2 * f2 + m.xh3 * f3;
    double pe = ses + sel - m.peo;
    double pinc = sis + sil - m.pinco;
    double pl = sls + sll - m.plo;
    double pgh = sghs + sghl - m.pgho;
    double ph = shs + shll - m.pho;

    // The inclination is changed before its sine and cosine are taken and before the choice of
    // branch, so both use the perturbed value.
    inclp += pinc;
    ep += pe;
    double sinip = std::sin(inclp), cosip = std::cos(inclp);
    // 0.2 rad is about 11.5 degrees. Above it the node's change can be divided by sin i, which is
    // at least 0.199 for inclinations up to 168.5 degrees. Below it the quotient would grow
    // without bound as i goes to zero, so the other branch changes the components sin i sin(node)
    // and sin i cos(node) instead.
    if (inclp >= 0.2) {
        ph /= sinip;
        pgh -= cosip * ph;
        argpp += pgh;
        nodep += ph;
        mp += pl;
    } else {
        // Low inclination: the periodics applied to the node through the Lyddane form.
        double sinop = std::sin(nodep), cosop = std::cos(nodep);
        double alfdp = sinip * sinop;
        double betdp = sinip * cosop;
        double dalf = ph * cosop + pinc * cosip * sinop;
        double dbet = -ph * sinop + pinc * cosip * cosop;
        alfdp += dalf;
        betdp += dbet;
        nodep = std::fmod(nodep, TWOPI);
        double xls = mp + argpp + cosip * nodep;
        double dls = pl + pgh - pinc * nodep * sinip;
        xls += dls;
        double xnoh = nodep;
        nodep = std::atan2(alfdp, betdp);
        // atan2 answers within -pi to pi, while the old node may lie on another turn. The node
        // enters the longitude multiplied by cos i, so a lost turn would not cancel. With xnoh =
        // 6.2 and an answer of -0.08 the difference is 6.28, and adding 2 pi gives 6.203, close to
        // the old node again.
        if (std::fabs(xnoh - nodep) > PI)
            nodep += nodep < xnoh ? TWOPI : -TWOPI;
        mp += pl;
        // The perigee takes what is left of the longitude xls after the new mean anomaly and node,
        // so both must be final before this line.
        argpp = xls - mp - cosip * nodep;
    }
}

// Sets the deep-space secular rates, which apply to each orbit that gets here, and for a resonant
// one also the coefficients, the starting angle xlamo and the rate xfact that dspace integrates
// with. It needs the results of dscom, and mdot, argpdot, nodedot and gsto already in the model.
void dsinit(orbit_model& m, const dscom_out& c, double tc, double xpidot, double eccsq,
            double& em, double& argpm, double& inclm, double& mm, double& nm, double& nodem)
{
    constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7,
                     root22 = 1.7891679e-6, root44 = 7.3636953e-9, root54 = 2.1765803e-9,
                     rptim = 4.37526908801129966e-3, root32 = 3.7393792e-7,
                     root52 = 1.1428639e-7, znl = 1.5835218e-4, zns = 1.19459e-5;
    double cosim = c.cosim, sinim = c.sinim, emsq = c.emsq;

    // 0 is no resonance. 1 is a period between 1200 and 1800 minutes, about one turn per day. 2 is
    // a period of about 680 to 761 minutes, two turns per day, with an eccentricity of at least
    // 0.5. The two ranges do not overlap. A half-day orbit that is nearly circular stays at 0 and
    // gets the secular rates only.
    m.resonance = 0;
    if (nm < 0.0052359877 && nm > 0.0034906585)
        m.resonance = 1;
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5)
        m.resonance = 2;

    // solar terms
    double ses = c.ss1 * zns * c.ss5;
    double sis = c.ss2 * zns * (c.sz11 + c.sz13);
    double sls = -zns * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * emsq);
    double sghs = c.ss4 * zns * (c.sz31 + c.sz33 - 6.0);
    double shs = -zns * c.ss2 * (c.sz21 + c.sz23);
    // Within 3 degrees of an equatorial orbit, direct or retrograde, the node's rate from the Sun
    // is dropped, since the division by sin i would blow it up. The lunar part gets the same
    // treatment below.
    if (inclm < 5.2359877e-2 || inclm > PI - 5.2359877e-2)
        shs = 0.0;
    // An inclination of exactly zero would make this 0 / 0. The test keeps shs at the zero just
    // set.
    if (sinim != 0.0)
        shs /= sinim;
    double sgs = sghs - cosim * shs;
    // lunar terms
    m.dedt = ses + c.s1 * znl * c.s5;
    m.didt = sis + c.s2 * znl * (c.z11 + c.z13);
    m.dmdt = sls - znl * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * emsq);
    double sghl = c.s4 * znl * (c.z31 + c.z33 - 6.0);
    double shll = -znl * c.s2 * (c.z21 + c.z23);
    if (inclm < 5.2359877e-2 || inclm > PI - 5.2359877e-2)
        shll = 0.0;
    m.domdt = sgs + sghl;
    m.dnodt = shs;
    // The same guard for the lunar part: at sin i = 0 the rates keep their solar share alone.
    if (sinim != 0.0) {
        m.domdt -= cosim / sinim * shll;
        m.dnodt += shll / sinim;
    }

    double theta = std::fmod(m.gsto + tc * rptim, TWOPI);
    // (t is zero at the initialisation: the secular rates start from the epoch.)
    if (m.resonance == 0)
        return;
    // The inverse of the semi-major axis in earth radii, by Kepler's third law.
    double aonv = std::pow(nm / XKE, X2O3);
    if (m.resonance == 2) {
        double cosisq = cosim * cosim;
        // The polynomials below are taken at the eccentricity of the epoch, so em and emsq are
        // borrowed for it and given back at the end of this branch. The caller holds em by
        // reference.
        double emo = em;
        em = m.ecco;
        double emsqo = emsq;
        emsq = eccsq;
        double eoc = em * emsq;
        double g201 = -0.306 - (em - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        // The fits are piecewise in the eccentricity, with breaks at 0.65, 0.7 and 0.715 that do
        // not coincide. For em = 0.7 the second set is used here, the quadratic for g520, and the
        // second set for g533, g521 and g532.
        if (em <= 0.65) {
            g211 = 3.616 - 13.2470 * em + 16.2900 * emsq;
            g310 = -19.302 + 117.3900 * em - 228.4190 * emsq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * em - 471.0940 * emsq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * em - 1629.014 * emsq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * em - 5740.032 * emsq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * em - 508.738 * emsq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * em - 2415.925 * emsq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * em - 2366.899 * emsq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq + 12422.520 * eoc;
            if (em > 0.715)
                g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq;
        }
        if (em < 0.7) {
            g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq + 115605.82 * eoc;
        }
        double sini2 = sinim * sinim;
        double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
        double f221 = 1.5 * sini2;
        double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
        double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
        double f441 = 35.0 * sini2 * f220;
        double f442 = 39.3750 * sini2 * sini2;
        double f522 = 9.84375 * sinim *
                      (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) +
                       0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
        double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                               6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
        double f542 = 29.53125 * sinim *
                      (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
        double f543 = 29.53125 * sinim *
                      (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
        double xno2 = nm * nm;
        double ainv2 = aonv * aonv;
        // temp1 gains one factor of the inverse semi-major axis before each next group, so the
        // order of these blocks matters: the d22 terms carry its square, d32 its cube, d44 its
        // fourth power, d52 and d54 its fifth.
        double temp1 = 3.0 * xno2 * ainv2;
        double temp = temp1 * root22;
        m.d2201 = temp * f220 * g201;
        m.d2211 = temp * f221 * g211;
        temp1 *= aonv;
        temp = temp1 * root32;
        m.d3210 = temp * f321 * g310;
        m.d3222 = temp * f322 * g322;
        temp1 *= aonv;
        temp = 2.0 * temp1 * root44;
        m.d4410 = temp * f441 * g410;
        m.d4422 = temp * f442 * g422;
        temp1 *= aonv;
        temp = temp1 * root52;
        m.d5220 = temp * f522 * g520;
        m.d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * root54;
        m.d5421 = temp * f542 * g521;
        m.d5433 = temp * f543 * g533;
        // The resonance angle at the epoch: mean anomaly plus twice the node, less twice the
        // sidereal angle. dspace undoes the same sum to get the mean anomaly back.
        m.xlamo = std::fmod(m.mo + m.nodeo + m.nodeo - theta - theta, TWOPI);
        // The angle's rate without the mean motion: no is taken off here because dspace adds the
        // current xni at each step.
        m.xfact = m.mdot + m.dmdt + 2.0 * (m.nodedot + m.dnodt - rptim) - m.no;
        em = emo;
        emsq = emsqo;
    } else {
        double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
        double g310 = 1.0 + 2.0 * emsq;
        double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
        double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
        double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
        double f330 = 1.0 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        // del1 first holds the common factor 3 n^2 / a^2. del2 and del3 are made from it, and only
        // then does it get its own terms, so the line that completes del1 has to stay last.
        m.del1 = 3.0 * nm * nm * aonv * aonv;
        m.del2 = 2.0 * m.del1 * f220 * g200 * q22;
        m.del3 = 3.0 * m.del1 * f330 * g300 * q33 * aonv;
        m.del1 = m.del1 * f311 * g310 * q31 * aonv;
        // For the one-day resonance the angle is mean anomaly plus node plus perigee less the
        // sidereal angle, so xfact also carries the perigee's rates.
        m.xlamo = std::fmod(m.mo + m.nodeo + m.argpo - theta, TWOPI);
        m.xfact = m.mdot + xpidot - rptim + m.dmdt + m.domdt + m.dnodt - m.no;
    }
    (void)argpm;
    (void)mm;
    (void)nodem;
}

// The deep-space secular terms and the resonance, integrated from the epoch to t.
void dspace(const orbit_model& m, double t, double& em, double& argpm, double& inclm,
            double& mm, double& nodem, double& nm)
{
    constexpr double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087,
                     g22 = 5.7686396, g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330,
                     g54 = 4.4108898, rptim = 4.37526908801129966e-3, stepp = 720.0,
                     stepn = -720.0, step2 = 259200.0;
    double theta = std::fmod(m.gsto + t * rptim, TWOPI);
    // The secular changes come first: the mean anomaly recovered at the end of the function is the
    // resonance angle less the node and perigee already moved to t.
    em += m.dedt * t;
    inclm += m.didt * t;
    argpm += m.domdt * t;
    nodem += m.dnodt * t;
    mm += m.dmdt * t;
    if (m.resonance == 0)
        return;

    // A fresh start at every call: the same steps as a run kept from call to call.
    double atime = 0.0, xni = m.no, xli = m.xlamo;
    // The steps run away from the epoch in the direction of t. At t = 0 the sign does not matter,
    // as the loop ends on its first turn.
    double delt = t > 0.0 ? stepp : stepn;
    double ft = 0.0, xndt = 0.0, xldot = 0.0, xnddt = 0.0;
    // Each turn works out the derivatives at atime and then either takes a full step of 720
    // minutes or leaves with the rest in ft. For t = 1500 the steps end at 720 and 1440 and ft is
    // 60; for t = -1500 ft is -60. The cost grows with the distance from the epoch.
    for (;;) {
        if (m.resonance != 2) {
            xndt = m.del1 * std::sin(xli - fasx2) + m.del2 * std::sin(2.0 * (xli - fasx4)) +
                   m.del3 * std::sin(3.0 * (xli - fasx6));
            xldot = xni + m.xfact;
            xnddt = m.del1 * std::cos(xli - fasx2) +
                    2.0 * m.del2 * std::cos(2.0 * (xli - fasx4)) +
                    3.0 * m.del3 * std::cos(3.0 * (xli - fasx6));
            // Chain rule: the sum above is the derivative of xndt by the angle xli, and xldot is
            // that angle's rate.
            xnddt *= xldot;
        } else {
            // The half-day terms also depend on the perigee, taken at the time of the step and not
            // at t.
            double xomi = m.argpo + m.argpdot * atime;
            double x2omi = xomi + xomi;
            double x2li = xli + xli;
            xndt = m.d2201 * std::sin(x2omi + xli - g22) + m.d2211 * std::sin(xli - g22) +
                   m.d3210 * std::sin(xomi + xli - g32) + m.d3222 * std::sin(-xomi + xli - g32) +
                   m.d4410 * std::sin(x2omi + x2li - g44) + m.d4422 * std::sin(x2li - g44) +
                   m.d5220 * std::sin(xomi + xli - g52) + m.d5232 * std::sin(-xomi + xli - g52) +
                   m.d5421 * std::sin(xomi + x2li - g54) + m.d5433 * std::sin(-xomi + x2li - g54);
            xldot = xni + m.xfact;
            xnddt = m.d2201 * std::cos(x2omi + xli - g22) + m.d2211 * std::cos(xli - g22) +
                    m.d3210 * std::cos(xomi + xli - g32) + m.d3222 * std::cos(-xomi + xli - g32) +
                    m.d5220 * std::cos(xomi + xli - g52) + m.d5232 * std::cos(-xomi + xli - g52) +
                    2.0 * (m.d4410 * std::cos(x2omi + x2li - g44) +
                           m.d4422 * std::cos(x2li - g44) +
                           m.d5421 * std::cos(xomi + x2li - g54) +
                           m.d5433 * std::cos(-xomi + x2li - g54));
            xnddt *= xldot;
        }
        if (std::fabs(t - atime) >= stepp) {
            // A second-order Taylor step, where step2 is 720 * 720 / 2. xli and xni both use the
            // derivatives from the start of the step, so neither feeds the other here.
            xli = xli + xldot * delt + xndt * step2;
            xni = xni + xndt * delt + xnddt * step2;
            atime += delt;
        } else {
            ft = t - atime;
            break;
        }
    }
    // The remaining ft, less than one step, is covered by the same expansion from the last
    // derivatives.
    nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
    double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
    if (m.resonance != 1)
        mm = xl - 2.0 * nodem + 2.0 * theta;
    else
        mm = xl - nodem - argpm + theta;
    // nm = no + dndt with dndt = nm - no: kept as the sum for the same rounding.
    double dndt = nm - m.no;
    nm = m.no + dndt;
}

}  // namespace

const char* orbit_sgp4_error_text(int code)
{
    // The texts are string literals, so the pointer stays valid and must not be freed. A code
    // without a case gets the last text.
    switch (code) {
    case ORBIT_OK: return "no error";
    case ORBIT_ERR_MEAN_ECC: return "mean eccentricity out of range";
    case ORBIT_ERR_MEAN_MOTION: return "mean motion not positive";
    case ORBIT_ERR_PERT_ECC: return "perturbed eccentricity out of range";
    case ORBIT_ERR_SEMI_LATUS: return "semi-latus rectum negative";
    case ORBIT_ERR_DECAYED: return "satellite decayed";
    default: return "unknown error";
    }
}

// Turns the mean elements into everything that does not depend on time, so that orbit_sgp4 only
// evaluates. The mean motion is first freed of the Kozai correction, then come the drag terms and
// the secular rates of the Earth's oblateness, then the deep-space part for long periods. Later
// blocks read fields set by earlier ones.
int orbit_sgp4_init(const orbit_mean_elements& el, orbit_model& m)
{
    // A model used before is cleared, so flags and coefficients that are set only in some
    // branches, such as deep or d2, do not survive from another orbit.
    m = orbit_model{};
    m.epoch_jd = el.epoch_jd;
    m.epoch_jd_frac = el.epoch_jd_frac;
    m.bstar = el.bstar;
    m.ecco = el.eccentricity;
    m.argpo = el.arg_perigee * DEG2RAD;
    m.inclo = el.inclination * DEG2RAD;
    m.mo = el.mean_anomaly * DEG2RAD;
    m.no_kozai = el.mean_motion / XPDOTP;
    m.nodeo = el.raan * DEG2RAD;

    constexpr double temp4 = 1.5e-12;
    // Two heights above the surface, 78 and 120 km, shape the density function of the drag. They
    // hold for perigees of 156 km or more and are replaced below for lower ones.
    const double ss = 78.0 / RE + 1.0;
    const double qzms2t = std::pow((120.0 - 78.0) / RE, 4);
    // days since 1949 December 31 0h
    double epoch = (el.epoch_jd + el.epoch_jd_frac) - 2433281.5;

    // initl: the un-Kozai'd mean motion and the shape of the orbit
    double eccsq = m.ecco * m.ecco;
    double omeosq = 1.0 - eccsq;
    double rteosq = std::sqrt(omeosq);
    double cosio = std::cos(m.inclo);
    double cosio2 = cosio * cosio;
    // The given mean motion contains an oblateness term. A first semi-major axis ak gives a first
    // correction, adel improves the axis, and the correction taken at adel is divided out. The
    // result, no, is the mean motion used from here on.
    double ak = std::pow(XKE / m.no_kozai, X2O3);
    double d1 = 0.75 * J2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
    double del = d1 / (ak * ak);
    double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
    del = d1 / (adel * adel);
    m.no = m.no_kozai / (1.0 + del);
    double ao = std::pow(XKE / m.no, X2O3);
    // Kept so that near-Earth propagation need not raise no to the power 2/3 at each call.
    m.ao_kozai_free = ao;
    double sinio = std::sin(m.inclo);
    m.sinio = sinio;
    m.cosio = cosio;
    double po = ao * omeosq;
    double con42 = 1.0 - 5.0 * cosio2;
    // This comes to 3 cos^2 i - 1, the form in which orbit_sgp4 renews it for deep-space orbits.
    m.con41 = -con42 - cosio2 - cosio2;
    double posq = po * po;
    double rp = ao * (1.0 - m.ecco);
    m.gsto = gstime(epoch + 2433281.5);

    if (omeosq >= 0.0 || m.no >= 0.0) {
        // Below 220 km of perigee the higher powers of time in the drag are left out: orbit_sgp4
        // then uses only the terms linear and quadratic in t.
        m.simple = rp < 220.0 / RE + 1.0;
        double sfour = ss;
        double qzms24 = qzms2t;
        double perige = (rp - 1.0) * RE;
        // the atmosphere's parameter s for perigees below 156 km
        if (perige < 156.0) {
            // A perigee at 120 km gives s at 42 km and a factor of ((120 - 42) / RE)^4. Below 98
            // km s is held at 20 km. The factor needs s in km, so the change to earth radii from
            // the centre comes after it.
            sfour = perige - 78.0;
            if (perige < 98.0)
                sfour = 20.0;
            qzms24 = std::pow((120.0 - sfour) / RE, 4.0);
            sfour = sfour / RE + 1.0;
        }
        double pinvsq = 1.0 / posq;
        double tsi = 1.0 / (ao - sfour);
        m.eta = ao * m.ecco * tsi;
        double etasq = m.eta * m.eta;
        double eeta = m.ecco * m.eta;
        double psisq = std::fabs(1.0 - etasq);
        double coef = qzms24 * std::pow(tsi, 4.0);
        double coef1 = coef / std::pow(psisq, 3.5);
        double cc2 = coef1 * m.no *
                     (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                      0.375 * J2 * tsi / psisq * m.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
        // The drag coefficients carry bstar: with bstar zero, cc1 and all that is built from it
        // vanish and the orbit does not shrink.
        m.cc1 = m.bstar * cc2;
        double cc3 = 0.0;
        // cc3 divides by the eccentricity, and xmcof below by eeta, which holds its square. For
        // nearly circular orbits, up to 1e-4, both stay zero and their terms drop out.
        if (m.ecco > 1.0e-4)
            cc3 = -2.0 * coef * tsi * J3OJ2 * m.no * sinio / m.ecco;
        m.x1mth2 = 1.0 - cosio2;
        m.cc4 = 2.0 * m.no * coef1 * ao * omeosq *
                (m.eta * (2.0 + 0.5 * etasq) + m.ecco * (0.5 + 2.0 * etasq) -
                 J2 * tsi / (ao * psisq) *
                     (-3.0 * m.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                      0.75 * m.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) *
                          std::cos(2.0 * m.argpo)));
        m.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
        double cosio4 = cosio2 * cosio2;
        double temp1 = 1.5 * J2 * pinvsq * m.no;
        double temp2 = 0.5 * temp1 * J2 * pinvsq;
        double temp3 = -0.46875 * J4 * pinvsq * pinvsq * m.no;
        // The steady rates of mean anomaly, perigee and node in rad/min. temp1 carries J2, temp2
        // its square and temp3 J4.
        m.mdot = m.no + 0.5 * temp1 * rteosq * m.con41 +
                 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
        m.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                    temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
        double xhdot1 = -temp1 * cosio;
        m.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) +
                              2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
        double xpidot = m.argpdot + m.nodedot;
        m.omgcof = m.bstar * cc3 * std::cos(m.argpo);
        m.xmcof = 0.0;
        if (m.ecco > 1.0e-4)
            m.xmcof = -X2O3 * coef * m.bstar / eeta;
        m.nodecf = 3.5 * omeosq * xhdot1 * m.cc1;
        m.t2cof = 1.5 * m.cc1;
        // near 180 degrees of inclination the divisor 1 + cos i is held off zero
        if (std::fabs(cosio + 1.0) > 1.5e-12)
            m.xlcof = -0.25 * J3OJ2 * sinio * (3.0 + 5.0 * cosio) / (1.0 + cosio);
        else
            m.xlcof = -0.25 * J3OJ2 * sinio * (3.0 + 5.0 * cosio) / temp4;
        m.aycof = -0.5 * J3OJ2 * sinio;
        double delmotemp = 1.0 + m.eta * std::cos(m.mo);
        // delmo and sinmao are the epoch values of expressions that orbit_sgp4 forms again at t
        // and subtracts these from, so the corrections start from zero at the epoch.
        m.delmo = delmotemp * delmotemp * delmotemp;
        m.sinmao = std::sin(m.mo);
        m.x7thm1 = 7.0 * cosio2 - 1.0;

        // Periods of 225 minutes or more take the deep-space path. simple is forced as well, which
        // keeps the drag to its low-order terms and skips the block of d2 to t5cof below.
        if (TWOPI / m.no >= 225.0) {
            m.deep = true;
            m.simple = true;
            double tc = 0.0;
            double inclm = m.inclo;
            dscom_out c{};
            // dscom has to run before dsinit, which reads the terms left in c and would otherwise
            // work with zeros.
            dscom(epoch, m.ecco, m.argpo, tc, m.inclo, m.nodeo, m.no, c, m);
            double em = c.em, argpm = 0.0, mm = 0.0, nodem = 0.0, nm = c.nm;
            dsinit(m, c, tc, xpidot, eccsq, em, argpm, inclm, mm, nm, nodem);
        }

        if (!m.simple) {
            // The higher drag terms grow as powers of cc1: d2 with its square, d3 with its cube
            // and d4 with its fourth. Each is built on the one before, and t3cof to t5cof come
            // from all of them.
            double cc1sq = m.cc1 * m.cc1;
            m.d2 = 4.0 * ao * tsi * cc1sq;
            double temp = m.d2 * tsi * m.cc1 / 3.0;
            m.d3 = (17.0 * ao + sfour) * temp;
            m.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * m.cc1;
            m.t3cof = m.d2 + 2.0 * cc1sq;
            m.t4cof = 0.25 * (3.0 * m.d3 + m.cc1 * (12.0 * m.d2 + 10.0 * cc1sq));
            m.t5cof = 0.2 * (3.0 * m.d4 + 12.0 * m.cc1 * m.d3 + 6.0 * m.d2 * m.d2 +
                             15.0 * cc1sq * (2.0 * m.d2 + cc1sq));
        }
    }
    orbit_state s{};
    // A trial run at the epoch, once the model is complete, finds elements that cannot be
    // propagated. The code is kept in the model, where orbit_passes looks first. The state itself
    // is dropped.
    m.error = orbit_sgp4(m, 0.0, s);
    return m.error;
}

// Moves the mean elements to t minutes from the epoch, adds the periodic terms from the longest to
// the shortest, and turns the result into position and velocity. The model is only read, so times
// may come in any order and may be negative. out is written near the end: the errors returned
// before that leave it as it was, while ORBIT_ERR_DECAYED comes with out filled in.
int orbit_sgp4(const orbit_model& m, double t, orbit_state& out)
{
    constexpr double temp4 = 1.5e-12;
    double xmdf = m.mo + m.mdot * t;
    double argpdf = m.argpo + m.argpdot * t;
    double nodedf = m.nodeo + m.nodedot * t;
    double argpm = argpdf;
    double mm = xmdf;
    double t2 = t * t;
    double nodem = nodedf + m.nodecf * t2;
    // The drag's share: tempa scales the square root of the semi-major axis, tempe is taken off
    // the eccentricity, and templ moves the mean longitude. At t = 0 they are 1, 0 and 0.
    double tempa = 1.0 - m.cc1 * t;
    double tempe = m.bstar * m.cc4 * t;
    double templ = m.t2cof * t2;
    if (!m.simple) {
        double delomg = m.omgcof * t;
        double delmtemp = 1.0 + m.eta * std::cos(xmdf);
        double delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
        double temp = delomg + delm;
        // What the mean anomaly gains the perigee loses, so their sum, and with it the mean
        // longitude, is not changed by this correction.
        mm = xmdf + temp;
        argpm = argpdf - temp;
        double t3 = t2 * t;
        double t4 = t3 * t;
        tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
        tempe = tempe + m.bstar * m.cc5 * (std::sin(mm) - m.sinmao);
        templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
    }
    double nm = m.no;
    double em = m.ecco;
    double inclm = m.inclo;
    if (m.deep)
        dspace(m, t, em, argpm, inclm, mm, nodem, nm);

    if (nm <= 0.0)
        return ORBIT_ERR_MEAN_MOTION;
    // near the Earth nm is no, whose power is kept from the initialisation
    double am = (m.deep ? std::pow(XKE / nm, X2O3) : m.ao_kozai_free) * tempa * tempa;
    // The mean motion is found again from the axis after drag, so the two agree in the velocity
    // terms at the end.
    nm = XKE / (am * std::sqrt(am));
    em -= tempe;
    // A slightly negative eccentricity, down to -0.001, can come from the subtraction and is
    // accepted: it is raised to 1e-6 below. Beyond that, or at 1 and more, the orbit is no longer
    // an ellipse the model can follow.
    if (em >= 1.0 || em < -0.001)
        return ORBIT_ERR_MEAN_ECC;
    if (em < 1.0e-6)
        em = 1.0e-6;
    mm += m.no * templ;
    // The longitude is summed before its parts are reduced. The mean anomaly is then rebuilt from
    // the reduced parts, so that the three still add up to the longitude, up to whole turns.
    double xlm = mm + argpm + nodem;
    nodem = std::fmod(nodem, TWOPI);
    argpm = std::fmod(argpm, TWOPI);
    xlm = std::fmod(xlm, TWOPI);
    mm = std::fmod(xlm - argpm - nodem, TWOPI);

    // near the Earth inclm is inclo, whose sine and cosine are kept from the initialisation
    double sinim = m.deep ? std::sin(inclm) : m.sinio;
    double cosim = m.deep ? std::cos(inclm) : m.cosio;
    double ep = em, xincp = inclm, argpp = argpm, nodep = nodem, mp = mm;
    double sinip = sinim, cosip = cosim;
    double aycof = m.aycof, xlcof = m.xlcof, con41 = m.con41, x1mth2 = m.x1mth2,
           x7thm1 = m.x7thm1;
    if (m.deep) {
        dpper(m, t, ep, xincp, nodep, argpp, mp);
        // The periodics can push a small inclination below zero. The same plane is described with
        // the sign turned and node and perigee half a turn apart: -0.01 rad becomes 0.01 with pi
        // added to the node and taken off the perigee.
        if (xincp < 0.0) {
            xincp = -xincp;
            nodep += PI;
            argpp -= PI;
        }
        if (ep < 0.0 || ep > 1.0)
            return ORBIT_ERR_PERT_ECC;
        sinip = std::sin(xincp);
        cosip = std::cos(xincp);
        // aycof and xlcof depend on the inclination, which dpper has just changed, so the values
        // from the initialisation no longer fit a deep-space orbit.
        aycof = -0.5 * J3OJ2 * sinip;
        if (std::fabs(cosip + 1.0) > 1.5e-12)
            xlcof = -0.25 * J3OJ2 * sinip * (3.0 + 5.0 * cosip) / (1.0 + cosip);
        else
            xlcof = -0.25 * J3OJ2 * sinip * (3.0 + 5.0 * cosip) / temp4;
    }

    // long-period periodics
    double axnl = ep * std::cos(argpp);
    // The long-period terms use the eccentricity as a vector, axnl and aynl, which stays well
    // defined when the orbit is nearly circular and the perigee is not.
    double temp = 1.0 / (am * (1.0 - ep * ep));
    double aynl = ep * std::sin(argpp) + temp * aycof;
    double xl = mp + argpp + nodep + temp * xlcof * axnl;

    // Kepler's equation
    double u = std::fmod(xl - nodep, TWOPI);
    double eo1 = u;
    double tem5 = 9999.9;
    double sineo1 = 0.0, coseo1 = 0.0;
    // Newton's method on Kepler's equation in the vector form. tem5 is first the slope and then
    // the step. It starts large so that the loop runs at least once, which sets sineo1 and coseo1.
    // Steps are cut to 0.95 rad so that a flat slope at high eccentricity cannot throw the
    // iteration far off, and ten turns are the limit.
    for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        if (std::fabs(tem5) >= 0.95)
            tem5 = tem5 > 0.0 ? 0.95 : -0.95;
        eo1 += tem5;
    }

    // short-period periodics
    double ecose = axnl * coseo1 + aynl * sineo1;
    double esine = axnl * sineo1 - aynl * coseo1;
    double el2 = axnl * axnl + aynl * aynl;
    double pl = am * (1.0 - el2);
    // pl is negative when the long-period terms have brought the eccentricity vector above length
    // 1. Leaving here also keeps the square roots of pl and 1 - el2 below real.
    if (pl < 0.0)
        return ORBIT_ERR_SEMI_LATUS;
    double rl = am * (1.0 - ecose);
    double rdotl = std::sqrt(am) * esine / rl;
    double rvdotl = std::sqrt(pl) / rl;
    double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    // The double-angle values come from the uncorrected sinu and cosu. The corrections to radius,
    // angle, node and inclination all use this one set, so it is formed before su is changed.
    double sin2u = (cosu + cosu) * sinu;
    double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    double temp1 = 0.5 * J2 * temp;
    double temp2 = temp1 * temp;
    // Near the Earth these three still hold from the initialisation; for deep space they follow
    // the perturbed inclination.
    if (m.deep) {
        double cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }
    double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su -= 0.25 * temp2 * x7thm1 * sin2u;
    double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
    double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
    double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / XKE;
    double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / XKE;

    double sinsu = std::sin(su), cossu = std::cos(su);
    double snod = std::sin(xnode), cnod = std::cos(xnode);
    double sini = std::sin(xinc), cosi = std::cos(xinc);
    // From the corrected angles come two unit vectors: u points from the Earth's centre to the
    // satellite, and v lies at right angles to it in the orbital plane, in the direction of
    // motion.
    double xmx = -snod * cosi;
    double xmy = cnod * cosi;
    double ux = xmx * sinsu + cnod * cossu;
    double uy = xmy * sinsu + snod * cossu;
    double uz = sini * sinsu;
    double vx = xmx * cossu - cnod * sinsu;
    double vy = xmy * cossu - snod * sinsu;
    double vz = sini * cossu;
    out.r[0] = mrt * ux * RE;
    out.r[1] = mrt * uy * RE;
    out.r[2] = mrt * uz * RE;
    // mvt is the speed along u and rvdot the speed along v, both in the model's units until
    // VKMPERSEC turns them into km/s.
    out.v[0] = (mvt * ux + rvdot * vx) * VKMPERSEC;
    out.v[1] = (mvt * uy + rvdot * vy) * VKMPERSEC;
    out.v[2] = (mvt * uz + rvdot * vz) * VKMPERSEC;
    // mrt is in earth radii, so below 1 the point lies inside the model's Earth.
    if (mrt < 1.0)
        return ORBIT_ERR_DECAYED;
    return ORBIT_OK;
}
