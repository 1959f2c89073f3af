#include "FileSelection.h"

#include "QvStringManip.h"

int CurrentBias() {
    int bias = 0;
    return os::ZoneBias(bias) ? bias : 0;
}

DateValue FileTimeToLocalDate(os::FileTime ft) { return FileTimeToLocalDate(ft, CurrentBias()); }

DateValue FileTimeToLocalDate(os::FileTime ft, int biasMinutes) {
    // Extended precision, with the day fraction of the bias rounded to a double first: the
    // same arithmetic, to the last bit, as the conversion this rule is defined by.
    const double biasDays = biasMinutes / 1440.0;
    const long double t = static_cast<long double>(ft) / 864000000000.0L - 109205.0L -
                          static_cast<long double>(biasDays);
    return static_cast<double>(t);
}

DateValue DateToValue(const os::Date& d) {
    // Days from the civil calendar (proleptic Gregorian), counted from 1970-01-01.
    const int y = d.year - (d.month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned mp = static_cast<unsigned>(d.month + (d.month > 2 ? -3 : 9));
    const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
    return static_cast<double>(days + 25569);  // 1899-12-30 lies 25569 days before 1970-01-01
}

DateValue Today() {
    os::Date d;
    return os::LocalToday(d) ? DateToValue(d) : 0.0;
}

DateValue CutoffFromDays(DateValue today, int32_t days) {
    const int64_t magnitude = days < 0 ? -static_cast<int64_t>(days) : days;
    double cutoff = today + 1.0;
    cutoff -= static_cast<double>(magnitude);
    return cutoff;
}

std::string_view FileExtension(std::string_view name) {
    const size_t p = name.rfind('.');
    const size_t stop = name.find_last_of(os::kLevelStops);
    if (p == std::string_view::npos || (stop != std::string_view::npos && stop > p)) return {};
    return name.substr(p);
}

namespace {

// ";" and "," as people write lists, and blanks, tabs and line breaks because a list typed or
// pasted with them has always worked.
bool IsItemSeparator(char c) {
    return c == ';' || c == ',' || static_cast<unsigned char>(c) <= 0x20;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameExtension(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

}  // namespace

ExtensionList::ExtensionList(std::string_view list) : noTest_(list.empty()) {
    size_t i = 0;
    while (i < list.size()) {
        if (IsItemSeparator(list[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < list.size() && !IsItemSeparator(list[end])) ++end;
        const std::string_view ext = FileExtension(list.substr(i, end - i));
        if (!ext.empty()) extensions_.push_back(UpperCase(ext));
        i = end;
    }
}

bool ExtensionList::Passes(std::string_view name) const {
    if (noTest_) return true;
    const std::string_view ext = FileExtension(name);
    if (ext.empty()) return false;
    for (const std::string& listed : extensions_)
        if (SameExtension(ext, listed)) return true;
    return false;
}

