// Element sets in their three forms. The two-line form is read by its columns (a field
// is blank-padded inside its columns); the OMM forms by their keys.
#include "orbit/orbit_elements.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/orb_text.h"

namespace {

// The text of columns first..last (1-based, inclusive) of line, trimmed; shorter lines
// give what they have.
std::string_view columns(std::string_view line, size_t first, size_t last)
{
    // substr throws when its start lies past the end, so a line that ends before the field gives
    // an empty text, which the number readers refuse. Columns 3 to 7 become substr(2, 5).
    if (line.size() < first)
        return {};
    return orb_trim(line.substr(first - 1, last - first + 1));
}

// Reads a decimal number that must fill the whole text. The element fields of both the two-line
// and the OMM forms pass through here, so what it accepts is accepted in all of them.
bool to_double(std::string_view s, double& out)
{
    s = orb_trim(s);
    // from_chars takes no leading '+' either.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    // from_chars takes no leading '.', which the sets use (".00000023", "-.00000084")
    std::string text(s);
    // The zero goes after a minus sign: "-.00000084" becomes "-0.00000084".
    size_t at = text[0] == '-' ? 1 : 0;
    if (at < text.size() && text[at] == '.')
        text.insert(at, "0");
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end test refuses trailing characters such as "12.5x"; isfinite refuses "inf" and "nan",
    // which from_chars reads as numbers.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// A whole decimal number, with a minus sign allowed and a plus sign not. Trailing characters and
// values beyond a long are refused.
bool to_int(std::string_view s, long& out)
{
    s = orb_trim(s);
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// The form with an implied decimal point and a power of ten: " 12345-3" is 0.12345e-3.
bool to_implied(std::string_view s, double& out)
{
    s = orb_trim(s);
    if (s.empty())
        return false;
    double sign = 1.0;
    if (s.front() == '-' || s.front() == '+') {
        sign = s.front() == '-' ? -1.0 : 1.0;
        s.remove_prefix(1);
    }
    // The search starts at the second character because the sign sought is the one of the power,
    // which also marks where the digits end. A field without it is refused.
    size_t cut = s.find_first_of("+-", 1);
    if (cut == std::string_view::npos || cut == 0)
        return false;
    std::string_view digits = orb_trim(s.substr(0, cut));
    std::string_view power = s.substr(cut);
    long mantissa = 0, exponent = 0;
    // to_int would let a second minus sign through, so the digits are checked on their own first.
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    if (digits.empty() || !to_int(digits, mantissa))
        return false;
    // to_int takes no plus sign, so "+0" is cut to "0"; a minus sign stays as part of the power.
    if (power.size() >= 2 && power[0] == '+')
        power.remove_prefix(1);
    if (!to_int(power, exponent))
        return false;
    // The point stands before the first digit, so the power is lowered by the number of digits:
    // "12345-3" is 12345 times 10 to the -8, or 0.00012345.
    out = sign * static_cast<double>(mantissa) * std::pow(10.0, exponent - static_cast<long>(digits.size()));
    return true;
}

// A catalogue number of five columns: digits, or a letter and four digits (the letter
// counts 10 to 33, I and O left out).
bool to_catalogue(std::string_view s, int32_t& out)
{
    s = orb_trim(s);
    if (s.empty() || s.size() > 5)
        return false;
    long head = 0;
    std::string_view rest = s;
    if (std::isalpha(static_cast<unsigned char>(s[0]))) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        // The letter stands for the ten-thousands, so that form needs all five characters; a
        // number of digits alone may be shorter.
        if (c == 'I' || c == 'O' || s.size() != 5)
            return false;
        // Each skipped letter lowers those after it by one: H is 17, J is 18, N is 22, P is 23 and
        // Z is 33. "J2345" is thus 182345, and the highest number, Z9999, is 339999.
        head = c - 'A' + 10 - (c > 'I') - (c > 'O');
        rest = s.substr(1);
    }
    long tail = 0;
    // Refuses a sign, which to_int would take: "-1234" is no catalogue number.
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    if (!to_int(rest, tail))
        return false;
    out = static_cast<int32_t>(head * 10000 + tail);
    return true;
}

// Reports a fault in one field of a two-line set. The text has to begin with "line " and the
// digit, because parse_tle_text reads that digit back to find the line in the file. The field is
// printed by its length, as a view has no terminating zero.
int bad(orb_report* report, int line_no, const char* field, const char* first_last,
        std::string_view text, const char* what)
{
    return orb_fail(report, ORBIT_ELEMENTS_BAD, "line %d: the %s field (columns %s) %s: \"%.*s\"",
                    line_no, field, first_last, what, static_cast<int>(text.size()), text.data());
}

// "YYYY-MM-DDTHH:MM:SS[.fff][Z]" into a Julian date.
bool parse_iso(std::string_view s, double& jd, double& frac)
{
    s = orb_trim(s);
    if (!s.empty() && s.back() == 'Z')
        s.remove_suffix(1);
    int year, month, day, hour = 0, minute = 0;
    double second = 0;
    std::string text(s);
    int used = 0;
    // %n is not counted in the result, so 5 comes back even when the colon after the minutes is
    // missing; used still being 0 tells that case. Otherwise used is where the seconds begin.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%n", &year, &month, &day, &hour,
                    &minute, &used) != 5 || used == 0)
        return false;
    // The seconds go through to_double so that they may have a fraction of any length.
    if (!to_double(std::string_view(text).substr(static_cast<size_t>(used)), second))
        return false;
    // Seconds up to just under 61 are let through, which leaves room for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second < 0 || second >= 61)
        return false;
    orbit_julian(year, month, day, hour, minute, second, jd, frac);
    return true;
}

// One OMM entry from its fields, looked up by get(key, text). where names it in faults.
template <typename Get>
int omm_entry(Get get, const std::string& where, orbit_element_set& set, orb_report* report)
{
    // Ties a key to the member it fills. An optional key that is absent leaves its member as it
    // was.
    struct number_key {
        const char* key;
        double* to;
        bool needed;
    };
    orbit_mean_elements& el = set.el;
    // Read as a double to fit the table, then tested for a whole number and converted below.
    double norad = 0;
    const number_key keys[] = {
        {"MEAN_MOTION", &el.mean_motion, true},     {"ECCENTRICITY", &el.eccentricity, true},
        {"INCLINATION", &el.inclination, true},     {"RA_OF_ASC_NODE", &el.raan, true},
        {"ARG_OF_PERICENTER", &el.arg_perigee, true}, {"MEAN_ANOMALY", &el.mean_anomaly, true},
        {"NORAD_CAT_ID", &norad, true},             {"BSTAR", &el.bstar, true},
        {"MEAN_MOTION_DOT", &el.ndot, false},       {"MEAN_MOTION_DDOT", &el.nddot, false},
    };
    std::string text;
    for (const number_key& k : keys) {
        if (!get(k.key, text)) {
            if (k.needed)
                return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: the %s field is missing",
                                where.c_str(), k.key);
            continue;
        }
        if (!to_double(text, *k.to))
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: the %s field is not a number: \"%s\"",
                            where.c_str(), k.key, text.c_str());
    }
    // The upper bound of nine digits fits an int32_t, so the conversion below cannot overflow.
    if (norad < 1 || norad > 999999999 || norad != std::floor(norad))
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: the NORAD_CAT_ID field is not a catalogue number",
                        where.c_str());
    el.norad = static_cast<int32_t>(norad);
    // The epoch is a date and not a number, so it is read apart from the table.
    if (!get("EPOCH", text))
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: the EPOCH field is missing", where.c_str());
    if (!parse_iso(text, el.epoch_jd, el.epoch_jd_frac))
        return orb_fail(report, ORBIT_ELEMENTS_BAD,
                        "%s: the EPOCH field is not a date (YYYY-MM-DDTHH:MM:SS): \"%s\"",
                        where.c_str(), text.c_str());
    get("OBJECT_NAME", set.name);
    get("OBJECT_ID", set.object_id);
    return ORBIT_ELEMENTS_OK;
}

int parse_json(std::string_view text, const char* name, std::vector<orbit_element_set>& out,
               orb_report* report)
{
    // The last argument turns exceptions off: a syntax error gives a discarded value, tested next.
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded())
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: not valid JSON", name);
    // A single object is wrapped into an array of one, so that the loop below handles both shapes.
    if (doc.is_object())
        doc = nlohmann::json::array({doc});
    if (!doc.is_array())
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: not a JSON array of element sets", name);
    size_t index = 0;
    for (const nlohmann::json& entry : doc) {
        ++index;
        std::string where = std::string(name) + ": entry " + std::to_string(index);
        if (!entry.is_object())
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: not an object", where.c_str());
        // Gives each value as text, so that a number and a quoted number take the same path
        // through to_double. A null counts as absent. A value of another type becomes "?", which
        // makes a numeric key fail with a message instead of passing for a missing one.
        auto get = [&entry](const char* key, std::string& value) {
            auto it = entry.find(key);
            if (it == entry.end() || it->is_null())
                return false;
            if (it->is_string())
                value = it->get<std::string>();
            else if (it->is_number())
                value = it->dump();
            else
                value = "?";
            return true;
        };
        orbit_element_set set;
        // For JSON this is the number of the entry, counted from 1, not a line of the text.
        set.line = static_cast<int>(index);
        if (omm_entry(get, where, set, report) != ORBIT_ELEMENTS_OK)
            return ORBIT_ELEMENTS_BAD;
        out.push_back(std::move(set));
    }
    return ORBIT_ELEMENTS_OK;
}

// The fields of a CSV line: commas between, a field in double quotes may hold commas
// and doubled quotes.
bool csv_fields(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    std::string field;
    // was_quoted outlives the closing quote: it keeps the blanks of a quoted field from being
    // trimmed and stops a second quoted part from opening in the same field.
    bool quoted = false, was_quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Must come before the test for a closing quote, since a doubled quote stands for one
            // character. The field "A ""B""" gives A "B".
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            fields.push_back(was_quoted ? field : std::string(orb_trim(field)));
            field.clear();
            was_quoted = false;
        } else {
            field += c;
        }
    }
    // A line is split on its own, so a quoted field cannot run on into the next line.
    if (quoted)
        return false;
    // The last field has no comma after it. A line ending in a comma therefore gives an empty last
    // field.
    fields.push_back(was_quoted ? field : std::string(orb_trim(field)));
    return true;
}

// The first line that is not blank is the header, and each later one is a set whose columns are
// found by the header's names, in whatever order they stand.
int parse_csv(std::string_view text, const char* name, std::vector<orbit_element_set>& out,
              orb_report* report)
{
    std::vector<std::string> header, fields;
    int line_no = 0;
    size_t at = 0;
    // Without a further newline, at is put one past the size, which ends the loop after the last
    // line; a closing newline just gives one more empty line, skipped below.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (orb_trim(line).empty())
            continue;
        std::string where = std::string(name) + ":" + std::to_string(line_no);
        // The first line fills header and later ones fill fields. Since csv_fields leaves at least
        // one field, fields is empty here just once, right after the header.
        if (!csv_fields(line, header.empty() ? header : fields))
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: a quoted field is not closed", where.c_str());
        if (fields.empty())
            continue;  // that was the header
        // get uses one index for both vectors, so their sizes have to agree before it is called.
        if (fields.size() != header.size())
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: %zu fields, the header has %zu",
                            where.c_str(), fields.size(), header.size());
        // An empty field counts as absent: a fault for a needed key, passed over for an optional
        // one.
        auto get = [&](const char* key, std::string& value) {
            for (size_t i = 0; i < header.size(); ++i)
                if (header[i] == key) {
                    if (fields[i].empty())
                        return false;
                    value = fields[i];
                    return true;
                }
            return false;
        };
        orbit_element_set set;
        set.line = line_no;
        if (omm_entry(get, where, set, report) != ORBIT_ELEMENTS_OK)
            return ORBIT_ELEMENTS_BAD;
        out.push_back(std::move(set));
    }
    return ORBIT_ELEMENTS_OK;
}

int parse_tle_text(std::string_view text, const char* name, std::vector<orbit_element_set>& out,
                   orb_report* report)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        lines.push_back(orb_trim(line));
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    }
    std::string_view pending_name;
    int name_line = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        int line_no = static_cast<int>(i) + 1;
        if (line.empty())
            continue;
        bool is1 = line.size() >= 2 && line[0] == '1' && line[1] == ' ';
        bool is2 = line.size() >= 2 && line[0] == '2' && line[1] == ' ';
        if (is2)
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s:%d: line 2 of a set without its line 1",
                            name, line_no);
        // Whatever starts with neither "1 " nor "2 " is taken as a name, so two such lines in a
        // row are a fault of the first.
        if (!is1) {
            if (!pending_name.empty())
                return orb_fail(report, ORBIT_ELEMENTS_BAD,
                                "%s:%d: a name line not followed by line 1 of a set: \"%.*s\"",
                                name, name_line, static_cast<int>(pending_name.size()),
                                pending_name.data());
            pending_name = line;
            name_line = line_no;
            continue;
        }
        size_t next = i + 1;
        while (next < lines.size() && lines[next].empty())
            ++next;
        if (next >= lines.size() || lines[next].size() < 2 || lines[next][0] != '2' || lines[next][1] != ' ')
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s:%d: line 1 of a set not followed by its line 2",
                            name, line_no);
        orbit_element_set set;
        orb_report why;
        if (orbit_tle_parse(line, lines[next], true, set.el, &why) != ORBIT_ELEMENTS_OK)
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s:%d: %s", name,
                            why.message[5] == '1' ? line_no : static_cast<int>(next) + 1, why.message);
        // In the form with three numbered lines the name has "0 " before it, which is not part of
        // the name.
        if (pending_name.size() >= 2 && pending_name[0] == '0' && pending_name[1] == ' ')
            pending_name = orb_trim(pending_name.substr(2));
        set.name = std::string(pending_name);
        set.line = name_line != 0 && !pending_name.empty() ? name_line : line_no;
        pending_name = {};
        name_line = 0;
        out.push_back(std::move(set));
        i = next;
    }
    // A name at the end of the text has no later line to reveal it, so it is tested once more
    // here.
    if (!pending_name.empty())
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s:%d: a name line not followed by line 1 of a set: \"%.*s\"",
                        name, name_line, static_cast<int>(pending_name.size()), pending_name.data());
    return ORBIT_ELEMENTS_OK;
}

}  // namespace

// jd gets the midnight that starts the day and frac the part of the day. They are kept apart
// because a double near 2.4 million days resolves no finer than about 40 microseconds.
void orbit_julian(int year, int month, int day, int hour, int minute, double second, double& jd,
                  double& frac)
{
    // Has no century rule, so it holds from March 1900 to February 2100. For 1 January 1970 it is
    // 722990 - 3447 + 30 + 1 + 1721013.5 = 2440587.5, the value orbit_epoch_unix subtracts.
    jd = 367.0 * year - std::floor(7 * (year + std::floor((month + 9) / 12.0)) * 0.25) +
         std::floor(275 * month / 9.0) + day + 1721013.5;
    frac = (second + minute * 60.0 + hour * 3600.0) / 86400.0;
}

double orbit_epoch_unix(const orbit_mean_elements& el)
{
    // The large day numbers are subtracted first, so that the fraction is added to a small value
    // and keeps its precision.
    return (el.epoch_jd - 2440587.5) * 86400.0 + el.epoch_jd_frac * 86400.0;
}

// Digits count their value, a minus sign counts 1 and other characters nothing. It stops before
// column 69, where the checksum itself stands. "1 25-4" gives 1 + 2 + 5 + 1 + 4 = 13, so 3.
int orbit_tle_checksum(std::string_view line)
{
    int sum = 0;
    for (size_t i = 0; i < line.size() && i < 68; ++i) {
        char c = line[i];
        if (c >= '0' && c <= '9')
            sum += c - '0';
        else if (c == '-')
            sum += 1;
    }
    return sum % 10;
}

// Checks the shape of both lines before any field is read, then fills el field by field. el is
// cleared at the start and may be partly filled after a fault, so its contents count just when the
// result is ORBIT_ELEMENTS_OK.
int orbit_tle_parse(std::string_view l1, std::string_view l2, bool check_sums,
                    orbit_mean_elements& el, orb_report* report)
{
    el = orbit_mean_elements{};
    l1 = orb_trim(l1);
    l2 = orb_trim(l2);
    const std::string_view lines[2] = {l1, l2};
    for (int n = 0; n < 2; ++n) {
        std::string_view l = lines[n];
        if (l.size() < 2 || l[0] != '1' + n || l[1] != ' ')
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "line %d: does not start with \"%d \"", n + 1, n + 1);
        // Without the checksum test a line may stop at column 63, the end of the mean motion, the
        // last field read.
        if (l.size() < (check_sums ? 69u : 63u))
            return orb_fail(report, ORBIT_ELEMENTS_BAD, "line %d: %zu characters, 69 needed", n + 1,
                            l.size());
        if (check_sums) {
            char c = l[68];
            if (c < '0' || c > '9')
                return bad(report, n + 1, "checksum", "69", l.substr(68, 1), "is not a digit");
            int want = orbit_tle_checksum(l);
            if (c - '0' != want)
                return orb_fail(report, ORBIT_ELEMENTS_BAD,
                                "line %d: the checksum field (column 69) is %c, the line gives %d",
                                n + 1, c, want);
        }
    }
    int32_t sat2 = 0;
    if (!to_catalogue(columns(l1, 3, 7), el.norad))
        return bad(report, 1, "catalogue number", "3-7", columns(l1, 3, 7), "is not a number");
    if (!to_catalogue(columns(l2, 3, 7), sat2))
        return bad(report, 2, "catalogue number", "3-7", columns(l2, 3, 7), "is not a number");
    if (sat2 != el.norad)
        return orb_fail(report, ORBIT_ELEMENTS_BAD,
                        "line 2: the catalogue number field (columns 3-7) is %d, line 1 has %d",
                        sat2, el.norad);
    long yy = 0;
    double doy = 0;
    std::string_view epoch = columns(l1, 19, 32);
    // Day 1.0 is the start of 1 January, and the bound of 367 leaves room for all of day 366.
    if (!to_int(columns(l1, 19, 20), yy) || yy < 0 || !to_double(columns(l1, 21, 32), doy) ||
        doy < 1.0 || doy >= 367.0)
        return bad(report, 1, "epoch", "19-32", epoch, "is not a year and day");
    // two-digit years: 57 to 99 are 1957 to 1999, 00 to 56 are 2000 to 2056
    int year = static_cast<int>(yy < 57 ? 2000 + yy : 1900 + yy);
    double jan1 = 0, zero = 0;
    orbit_julian(year, 1, 1, 0, 0, 0, jan1, zero);
    double whole = std::floor(doy);
    // Days count from 1, so one is taken off: "27003.5" is year 2027 and day 3.5, giving midnight
    // of 3 January in epoch_jd and 0.5, noon, in epoch_jd_frac.
    el.epoch_jd = jan1 + whole - 1.0;
    el.epoch_jd_frac = doy - whole;
    if (!to_double(columns(l1, 34, 43), el.ndot))
        return bad(report, 1, "first derivative of mean motion", "34-43", columns(l1, 34, 43),
                   "is not a number");
    if (!to_implied(columns(l1, 45, 52), el.nddot))
        return bad(report, 1, "second derivative of mean motion", "45-52", columns(l1, 45, 52),
                   "is not a number");
    if (!to_implied(columns(l1, 54, 61), el.bstar))
        return bad(report, 1, "drag term", "54-61", columns(l1, 54, 61), "is not a number");

    // The columns stand twice, as numbers for cutting the field and as text for the message; a
    // change has to be made in both.
    struct angle_field {
        size_t first, last;
        const char* name;
        const char* cols;
        double* to;
        double max;
    };
    const angle_field angles[] = {
        {9, 16, "inclination", "9-16", &el.inclination, 180.0},
        {18, 25, "right ascension", "18-25", &el.raan, 360.0},
        {35, 42, "argument of perigee", "35-42", &el.arg_perigee, 360.0},
        {44, 51, "mean anomaly", "44-51", &el.mean_anomaly, 360.0},
    };
    for (const angle_field& f : angles) {
        std::string_view t = columns(l2, f.first, f.last);
        if (!to_double(t, *f.to))
            return bad(report, 2, f.name, f.cols, t, "is not a number");
        // The bounds themselves are allowed, so 360 degrees passes.
        if (*f.to < 0 || *f.to > f.max)
            return bad(report, 2, f.name, f.cols, t, f.max == 180.0 ? "is not within 0 to 180 degrees"
                                                                     : "is not within 0 to 360 degrees");
    }
    std::string_view ecc = columns(l2, 27, 33);
    long ecc_digits = 0;
    bool digits_only = !ecc.empty();
    // Refuses signs and blanks inside the field, which have no place after an implied decimal
    // point.
    for (char c : ecc)
        digits_only = digits_only && std::isdigit(static_cast<unsigned char>(c));
    if (!digits_only || !to_int(ecc, ecc_digits))
        return bad(report, 2, "eccentricity", "27-33", ecc, "is not seven digits");
    // The point stands before the first digit: "0006703" is 6703 times 10 to the -7, or 0.0006703.
    el.eccentricity = static_cast<double>(ecc_digits) * std::pow(10.0, -static_cast<double>(ecc.size()));
    std::string_view mm = columns(l2, 53, 63);
    if (!to_double(mm, el.mean_motion) || el.mean_motion <= 0)
        return bad(report, 2, "mean motion", "53-63", mm, "is not a positive number");
    return ORBIT_ELEMENTS_OK;
}

int orbit_elements_parse(std::string_view text, const char* name, std::vector<orbit_element_set>& out,
                         orb_report* report)
{
    // body serves just to tell the form by its beginning. The parsers get the whole text, so that
    // their line numbers count blank lines at the top too.
    std::string_view body = orb_trim(text);
    while (!body.empty() && (body.front() == '\n' || body.front() == '\r' || body.front() == ' ' ||
                             body.front() == '\t'))
        body.remove_prefix(1);
    if (body.empty())
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: no element set", name);
    int rc;
    if (body.front() == '[' || body.front() == '{')
        rc = parse_json(text, name, out, report);
    else if (body.starts_with("OBJECT_NAME") || body.starts_with("CCSDS_OMM_VERS") ||
             body.starts_with("\"OBJECT_NAME\""))
        rc = parse_csv(text, name, out, report);
    else
        rc = parse_tle_text(text, name, out, report);
    // Catches a text that parsed but held no set, such as an empty JSON array or a CSV header
    // alone. The test looks at all of out, so sets from an earlier call also satisfy it.
    if (rc == ORBIT_ELEMENTS_OK && out.empty())
        return orb_fail(report, ORBIT_ELEMENTS_BAD, "%s: no element set", name);
    return rc;
}

int orbit_elements_read(const char* path, std::vector<orbit_element_set>& out, orb_report* report)
{
    std::ifstream in(path, std::ios::binary);
    // A status of its own, so that a caller such as orbit_sets_of can tell a file it could not
    // read from one with a fault in it.
    if (!in)
        return orb_fail(report, ORBIT_ELEMENTS_NOFILE, "%s: cannot be read", path);
    std::ostringstream body;
    body << in.rdbuf();
    if (in.bad())
        return orb_fail(report, ORBIT_ELEMENTS_NOFILE, "%s: cannot be read", path);
    // The temporary string lives until the call returns, which is long enough because the sets
    // hold copies of its text.
    return orbit_elements_parse(body.str(), path, out, report);
}

// Gives the set of norad with the latest epoch, the first of them when epochs are equal, or null
// when there is none. The pointer leads into sets and is valid as long as that vector is not
// changed.
const orbit_element_set* orbit_elements_find(const std::vector<orbit_element_set>& sets, int32_t norad)
{
    const orbit_element_set* best = nullptr;
    for (const orbit_element_set& s : sets)
        if (s.el.norad == norad &&
            (best == nullptr || s.el.epoch_jd + s.el.epoch_jd_frac > best->el.epoch_jd + best->el.epoch_jd_frac))
            best = &s;
    return best;
}
