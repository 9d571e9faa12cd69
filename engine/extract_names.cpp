// The names and times of the files an extraction writes.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/extract.h"

namespace {

// Checks file names character by character and turns the raw bytes of a disc record into a name
// and a Unix time. written_name strips the version suffix, and check_name judges a name by general
// rules first, then by the Windows ones if asked. record_time range-checks its fields before
// days_from_civil counts the days. Nothing here keeps state between calls.
constexpr const char* WINDOWS_DEVICES[] = {"CON", "PRN", "AUX", "NUL"};
constexpr const char* WINDOWS_NUMBERED[] = {"COM", "LPT"};  // with a digit 1-9
constexpr char WINDOWS_CHARS[] = "<>:\"|?*";

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only name is folded to upper case, so device must already be upper case.
bool same_upper(const char* name, std::size_t len, const char* device) {
    if (std::strlen(device) != len) return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (upper(name[i]) != device[i]) return false;
    }
    return true;
}

// CON, NUL, COM1 ..., alone or before an extension ("con.txt" too).
bool is_windows_device(const char* name, std::size_t len) {
    // The first dot ends the base, so "con.tar.gz" is tested as "con".
    const char* dot = static_cast<const char*>(std::memchr(name, '.', len));
    const std::size_t base = dot == nullptr ? len : static_cast<std::size_t>(dot - name);
    if (std::any_of(std::begin(WINDOWS_DEVICES), std::end(WINDOWS_DEVICES),
                    [&](const char* device) { return same_upper(name, base, device); })) {
        return true;
    }
    // The length test comes first, so name[3] is inside the base; "COM0" and "COM10" pass as
    // ordinary names.
    if (base != 4 || name[3] < '1' || name[3] > '9') return false;
    return std::any_of(std::begin(WINDOWS_NUMBERED), std::end(WINDOWS_NUMBERED),
                       [&](const char* numbered) { return same_upper(name, 3, numbered); });
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too, which keeps year_of_era within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // Months count from March, so the leap day falls at the year's end: April gives (153 + 2) / 5
    // = 31 days before it.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

name_fault check_name(const char* name, std::size_t len, bool windows_names) {
    if (len == 0) return name_fault::empty;
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
        return name_fault::dots;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\') return name_fault::separator;
        if (c < 0x20 || c == 0x7F) return name_fault::control;
    }
    if (!windows_names) return name_fault::none;
    for (std::size_t i = 0; i < len; ++i) {
        // strchr would also match a terminating NUL, but the loop above has already refused that
        // as a control character.
        if (std::strchr(WINDOWS_CHARS, name[i]) != nullptr) return name_fault::windows_char;
    }
    if (name[len - 1] == '.' || name[len - 1] == ' ') return name_fault::windows_end;
    if (is_windows_device(name, len)) return name_fault::windows_device;
    return name_fault::none;
}

std::string written_name(const std::uint8_t* name, std::size_t len, bool directory) {
    std::string out(reinterpret_cast<const char*>(name), len);
    const std::size_t semicolon = out.rfind(';');
    // Only digits after the last semicolon count as a version: "A;1" becomes "A", while "A;" and
    // "A;B" stay whole.
    if (semicolon != std::string::npos && semicolon + 1 < out.size() &&
        out.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        out.resize(semicolon);
    // Runs after the version is cut, so "README.;1" ends as "README"; "A.B." keeps its last dot.
    if (!directory && out.size() > 1 && out.back() == '.' && out.find('.') == out.size() - 1) out.pop_back();
    return out;
}

file_time record_time(const std::uint8_t* date) {
    const unsigned month = date[1];
    const unsigned day = date[2];
    const unsigned hour = date[3];
    const unsigned minute = date[4];
    const unsigned second = date[5];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return {};
    // The offset is signed: 0xFC is -4 quarters, so the return below adds 3600 seconds to reach
    // UTC.
    const auto gmt_quarters = static_cast<std::int8_t>(date[6]);
    const std::int64_t days = days_from_civil(1900 + std::int64_t{date[0]}, month, day);
    const std::int64_t in_day = std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return {days * 86400 + in_day - std::int64_t{gmt_quarters} * 15 * 60, true};
}
