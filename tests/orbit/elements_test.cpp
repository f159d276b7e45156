// Element sets: the fields of the two-line form, its faults named by line and field, and
// the two OMM forms giving the same elements as the two-line set they stand for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orbit/orbit_elements.h"

namespace {

// Feeds element texts to the parsers and compares the fields, or the exact fault message, that
// come back. One valid two-line set is the base of the two-line tests: they change chosen columns
// of it and, where the checksum is not the fault under test, compute that digit again. The OMM
// test parses the same set for its reference values, so the three forms are held against each
// other and not against separate numbers.
const std::string L1 = "1 99999U 26350A   26350.50000000  .00012345  12345-5  34567-3 0  9995";
// Fields are found by column, so the blanks in both lines count: the inclination takes columns
// 9-16 and begins with a blank, the checksum is column 69.
const std::string L2 = "2 99999  97.4000 123.4567 0012345  45.6789 314.1590 15.12345678 12344";

TEST(OrbitElements, TwoLineFields)
{
    orbit_mean_elements el;
    orb_report why;
    ASSERT_EQ(orbit_tle_parse(L1, L2, true, el, &why), ORBIT_ELEMENTS_OK) << why.message;
    EXPECT_EQ(el.norad, 99999);
    // Day 350 of 2026 is 16 December, since 1 December is day 335 of a common year. The day's
    // fraction .5 is kept apart in epoch_jd_frac, which saves precision that one large Julian date
    // would lose.
    EXPECT_DOUBLE_EQ(el.epoch_jd, 2461390.5);  // 2026-12-16 0h
    EXPECT_DOUBLE_EQ(el.epoch_jd_frac, 0.5);
    EXPECT_DOUBLE_EQ(el.ndot, 0.00012345);
    // The form leaves out the decimal point and the E: " 12345-5" is read as 0.12345e-5, and the
    // drag term " 34567-3" as 0.34567e-3.
    EXPECT_DOUBLE_EQ(el.nddot, 0.12345e-5);
    EXPECT_DOUBLE_EQ(el.bstar, 0.34567e-3);
    EXPECT_DOUBLE_EQ(el.inclination, 97.4);
    EXPECT_DOUBLE_EQ(el.raan, 123.4567);
    EXPECT_DOUBLE_EQ(el.eccentricity, 0.0012345);
    EXPECT_DOUBLE_EQ(el.arg_perigee, 45.6789);
    EXPECT_DOUBLE_EQ(el.mean_anomaly, 314.159);
    EXPECT_DOUBLE_EQ(el.mean_motion, 15.12345678);
    EXPECT_DOUBLE_EQ(orbit_epoch_unix(el), 1797422400.0);  // 2026-12-16T12:00:00Z
}

// Overwrites text.size() characters from a column counted from 1, as the messages count them. The
// length stays the same, so the fields after it keep their columns. The line is taken by value,
// which leaves L1 and L2 untouched.
std::string with(std::string line, size_t column, const std::string& text)
{
    return line.replace(column - 1, text.size(), text);
}

// line with its checksum made good again (the fault under test is another field)
std::string signed_(std::string line)
{
    // Index 68 is column 69, so the line must have at least 69 characters. The sum is a single
    // digit, which '0' + turns into its character.
    line[68] = static_cast<char>('0' + orbit_tle_checksum(line));
    return line;
}

TEST(OrbitElements, FaultsNameTheLineAndField)
{
    struct fault {
        std::string text;
        const char* message;
    } faults[] = {
        {"SAT\n" + with(L1, 69, "3") + "\n" + L2 + "\n",
         "sats.tle:2: line 1: the checksum field (column 69) is 3, the line gives 5"},
        {with(L1, 69, "6") + "\n" + with(L2, 69, "6") + "\n",
         "sats.tle:1: line 1: the checksum field (column 69) is 6, the line gives 5"},
        {L1 + "\n" + signed_(with(L2, 10, "9x.4000")) + "\n",
         "sats.tle:2: line 2: the inclination field (columns 9-16) is not a number: \"9x.4000\""},
        {L1 + "\n" + with(L2, 66, "5") + "\n",
         "sats.tle:2: line 2: the checksum field (column 69) is 4, the line gives 7"},
        {L1 + "\n" + signed_(with(L2, 3, "99998")) + "\n",
         "sats.tle:2: line 2: the catalogue number field (columns 3-7) is 99998, line 1 has 99999"},
        {signed_(with(L1, 21, "3x0")) + "\n" + L2 + "\n",
         "sats.tle:1: line 1: the epoch field (columns 19-32) is not a year and day: \"263x0.50000000\""},
        {L1 + "\n" + signed_(with(L2, 27, "00 2345")) + "\n",
         "sats.tle:2: line 2: the eccentricity field (columns 27-33) is not seven digits: \"00 2345\""},
        {signed_(with(L1, 54, " 3456x-3")) + "\n" + L2 + "\n",
         "sats.tle:1: line 1: the drag term field (columns 54-61) is not a number: \"3456x-3\""},
        {L1.substr(0, 60) + "\n" + L2 + "\n", "sats.tle:1: line 1: 60 characters, 69 needed"},
        {L2 + "\n" + L1 + "\n", "sats.tle:1: line 2 of a set without its line 1"},
        {L1 + "\n\nSAT\n", "sats.tle:1: line 1 of a set not followed by its line 2"},
        {"SAT\n" + L1 + "\n" + L2 + "\nLONELY\n",
         "sats.tle:4: a name line not followed by line 1 of a set: \"LONELY\""},
        {"\n \n", "sats.tle: no element set"},
    };
    // A fresh vector and report for each case, so no message or set of the case before can satisfy
    // the check.
    for (const fault& f : faults) {
        std::vector<orbit_element_set> sets;
        orb_report why;
        EXPECT_EQ(orbit_elements_parse(f.text, "sats.tle", sets, &why), ORBIT_ELEMENTS_BAD) << f.text;
        EXPECT_STREQ(why.message, f.message) << f.text;
    }
}

TEST(OrbitElements, ThreeLineSetsAndTheLatestEpoch)
{
    // Day 349 is one day before L1's epoch. The older set comes last in the text, so a search that
    // simply took the last match would fail.
    std::string older = signed_(with(L1, 21, "349"));
    // Mixes CRLF and LF endings and puts a blank line between the sets; neither may end up in a
    // field or a name.
    std::string text = "0 FIRST\r\n" + L1 + "\r\n" + L2 + "\r\n\r\n" + older + "\n" + L2 + "\n";
    std::vector<orbit_element_set> sets;
    orb_report why;
    ASSERT_EQ(orbit_elements_parse(text, "sats.tle", sets, &why), ORBIT_ELEMENTS_OK) << why.message;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].name, "FIRST");
    EXPECT_EQ(sets[0].line, 1);
    EXPECT_EQ(sets[1].name, "");
    EXPECT_EQ(sets[1].line, 5);
    // Compares addresses: the result points into sets, so it holds only as long as the vector is
    // not changed.
    EXPECT_EQ(orbit_elements_find(sets, 99999), &sets[0]);
    EXPECT_EQ(orbit_elements_find(sets, 12345), nullptr);
}

TEST(OrbitElements, OmmFormsGiveTheTwoLineElements)
{
    const std::string json =
        "[{\"OBJECT_NAME\":\"QUILL 5\",\"OBJECT_ID\":\"2026-350A\",\"EPOCH\":\"2026-12-16T12:00:00.000000\","
        "\"MEAN_MOTION\":15.12345678,\"ECCENTRICITY\":0.0012345,\"INCLINATION\":97.4,"
        "\"RA_OF_ASC_NODE\":123.4567,\"ARG_OF_PERICENTER\":45.6789,\"MEAN_ANOMALY\":314.159,"
        "\"EPHEMERIS_TYPE\":0,\"CLASSIFICATION_TYPE\":\"U\",\"NORAD_CAT_ID\":99999,"
        "\"ELEMENT_SET_NO\":999,\"REV_AT_EPOCH\":1234,\"BSTAR\":0.00034567,"
        "\"MEAN_MOTION_DOT\":0.00012345,\"MEAN_MOTION_DDOT\":1.2345e-6}]";
    // The same values written otherwise: no zero before the point, an exponent in BSTAR, and a
    // quoted name whose comma must not split the field.
    const std::string csv =
        "OBJECT_NAME,OBJECT_ID,EPOCH,MEAN_MOTION,ECCENTRICITY,INCLINATION,RA_OF_ASC_NODE,"
        "ARG_OF_PERICENTER,MEAN_ANOMALY,EPHEMERIS_TYPE,CLASSIFICATION_TYPE,NORAD_CAT_ID,"
        "ELEMENT_SET_NO,REV_AT_EPOCH,BSTAR,MEAN_MOTION_DOT,MEAN_MOTION_DDOT\r\n"
        "\"QUILL 5, A\",2026-350A,2026-12-16T12:00:00.000000,15.12345678,.0012345,97.4,123.4567,"
        "45.6789,314.159,0,U,99999,999,1234,.34567e-3,.00012345,1.2345e-6\r\n";
    orbit_mean_elements tle;
    // The report is optional; a null pointer is accepted when the message is not wanted.
    ASSERT_EQ(orbit_tle_parse(L1, L2, true, tle, nullptr), ORBIT_ELEMENTS_OK);
    for (const std::string* text : {&json, &csv}) {
        std::vector<orbit_element_set> sets;
        orb_report why;
        ASSERT_EQ(orbit_elements_parse(*text, "sats", sets, &why), ORBIT_ELEMENTS_OK) << why.message;
        ASSERT_EQ(sets.size(), 1u);
        const orbit_mean_elements& el = sets[0].el;
        EXPECT_EQ(sets[0].name, text == &json ? "QUILL 5" : "QUILL 5, A");
        EXPECT_EQ(sets[0].object_id, "2026-350A");
        EXPECT_EQ(el.norad, tle.norad);
        // Compares the sum, because two forms may divide the same instant differently between day
        // and fraction.
        EXPECT_DOUBLE_EQ(el.epoch_jd + el.epoch_jd_frac, tle.epoch_jd + tle.epoch_jd_frac);
        EXPECT_DOUBLE_EQ(el.bstar, tle.bstar);
        EXPECT_DOUBLE_EQ(el.eccentricity, tle.eccentricity);
        EXPECT_DOUBLE_EQ(el.inclination, tle.inclination);
        EXPECT_DOUBLE_EQ(el.raan, tle.raan);
        EXPECT_DOUBLE_EQ(el.arg_perigee, tle.arg_perigee);
        EXPECT_DOUBLE_EQ(el.mean_anomaly, tle.mean_anomaly);
        EXPECT_DOUBLE_EQ(el.mean_motion, tle.mean_motion);
    }
}

TEST(OrbitElements, OmmFaults)
{
    struct fault {
        std::string text;
        const char* message;
    } faults[] = {
        {"[{\"NORAD_CAT_ID\":1}", "sats: not valid JSON"},
        {"[{\"OBJECT_NAME\":\"A\",\"EPOCH\":\"2026-12-16T12:00:00\",\"MEAN_MOTION\":15,"
         "\"ECCENTRICITY\":0.001,\"INCLINATION\":97,\"RA_OF_ASC_NODE\":1,\"ARG_OF_PERICENTER\":2,"
         "\"MEAN_ANOMALY\":3,\"NORAD_CAT_ID\":5,\"BSTAR\":0},{\"NORAD_CAT_ID\":6}]",
         "sats: entry 2: the MEAN_MOTION field is missing"},
        {"OBJECT_NAME,EPOCH,MEAN_MOTION,ECCENTRICITY,INCLINATION,RA_OF_ASC_NODE,ARG_OF_PERICENTER,"
         "MEAN_ANOMALY,NORAD_CAT_ID,BSTAR\nA,2026-12-16T12:00:00,15,0.001,97,1,2,x3,5,0\n",
         "sats:2: the MEAN_ANOMALY field is not a number: \"x3\""},
        {"OBJECT_NAME,EPOCH,MEAN_MOTION,ECCENTRICITY,INCLINATION,RA_OF_ASC_NODE,ARG_OF_PERICENTER,"
         "MEAN_ANOMALY,NORAD_CAT_ID,BSTAR\nA,2026-13-16T12:00:00,15,0.001,97,1,2,3,5,0\n",
         "sats:2: the EPOCH field is not a date (YYYY-MM-DDTHH:MM:SS): \"2026-13-16T12:00:00\""},
        {"OBJECT_NAME,EPOCH\nA,2026-12-16T12:00:00,extra\n", "sats:2: 3 fields, the header has 2"},
    };
    for (const fault& f : faults) {
        std::vector<orbit_element_set> sets;
        orb_report why;
        EXPECT_EQ(orbit_elements_parse(f.text, "sats", sets, &why), ORBIT_ELEMENTS_BAD) << f.text;
        EXPECT_STREQ(why.message, f.message) << f.text;
    }
}

}  // namespace
