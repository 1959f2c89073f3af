#include "JobFile.h"

#include "Age.h"
#include "QvStringManip.h"
#include "os.h"

namespace {

constexpr size_t kFixedLines = 4;  // source, destination, days, extensions

bool Blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A job that cannot be read still has its four places, so the command line's switches stay
// switches (and "/auto" is refused with the rest instead of becoming the source).
Parameters Unread(const std::string& program, const std::string& file, const std::string& why,
                  const std::vector<std::string>& extras) {
    Parameters p;
    p.params.assign(1 + kFixedLines, std::string());
    p.params[0] = program;
    p.params.insert(p.params.end(), extras.begin(), extras.end());
    p.origin.assign(p.params.size(), std::string());
    p.origin[0] = file;
    p.errors.push_back({0, why});
    return p;
}

// A known switch where the extensions go: the "" for every file left out moves every switch a
// place forward, and the first of them would be taken for an extension list no file has.
void SwitchAsExtensions(Parameters& p, const std::vector<SwitchRow>& table) {
    constexpr size_t kExtensions = kFixedLines;
    if (p.params.size() <= kExtensions || !NamedRow(p.params[kExtensions], table)) return;
    const bool line = !p.origin[kExtensions].empty();
    p.errors.push_back({kExtensions, "\"" + p.params[kExtensions] + "\" is where the extensions go; give " +
                                         (line ? std::string("an empty line") : os::kEveryFileParameter) +
                                         " for every file"});
}

}  // namespace

bool NamesJob(const std::vector<std::string>& given) {
    return given.size() > 1 && LowerCase(given[1].substr(0, 5)) == "/job:";
}

Parameters JobParameters(const std::string& program, const std::string& file, const std::string& text,
                         const std::vector<std::string>& extras, const std::vector<SwitchRow>& table) {
    // The lines that count, with their numbers as an editor shows them.
    std::vector<std::string> lines;
    std::vector<size_t> numbers;
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 1, "#") == 0) continue;
        if (line.find('\0') != std::string::npos)
            return Unread(program, file, file + ":" + std::to_string(number) + ": a NUL byte, so no text", extras);
        lines.push_back(line);
        numbers.push_back(number);
    }
    // Blank lines at the end are passed over, but not the four fixed ones: an empty fourth line
    // is the empty extension list.
    while (lines.size() > kFixedLines && Blank(lines.back())) {
        lines.pop_back();
        numbers.pop_back();
    }
    if (lines.size() < kFixedLines)
        return Unread(program, file,
                      file + ": " + std::to_string(lines.size()) +
                          (lines.size() == 1 ? " line" : " lines") +
                          ", but a job file starts with 4: the source, the destination (or /d), the "
                          "age in days, and the extensions (an empty line for every file)",
                      extras);

    Parameters p;
    p.params = {program};
    p.origin = {file};
    for (size_t i = 0; i < lines.size(); ++i) {
        // A switch with a value on the command line replaces the job's.
        const SwitchRow* row = i >= kFixedLines ? NamedRow(lines[i], table) : nullptr;
        if (row && row->kind == SwitchKind::Value) {
            bool replaced = false;
            for (const std::string& e : extras) replaced = replaced || NamedRow(e, table) == row;
            if (replaced) continue;
        }
        p.params.push_back(lines[i]);
        p.origin.push_back(file + ":" + std::to_string(numbers[i]));
    }
    for (const std::string& e : extras) {
        p.params.push_back(e);
        p.origin.push_back(std::string());
    }
    // The age is checked here, where the line can be named, by the rule the run reads it with
    // (days, or an age with its unit); on the command line it is checked when the run starts,
    // and in the window a person can still mend it there.
    std::string days;
    StripChars(p.params[3], "+-", days);
    AgeRule age;
    if (!ParseAge(days, age))
        p.errors.push_back({3, "\"" + p.params[3] + "\" is not a number of days; " + AgeFault(days)});
    SwitchAsExtensions(p, table);
    return p;
}

Parameters ReadParameters(const std::vector<std::string>& given) {
    if (!NamesJob(given)) {
        Parameters p;
        p.params = given;
        p.origin.assign(given.size(), std::string());
        SwitchAsExtensions(p, KnownSwitches());
        return p;
    }
    const std::string file = given[1].substr(5);
    const std::vector<std::string> extras(given.begin() + 2, given.end());
    if (file.empty())
        return Unread(given[0], file, "Bad value \"" + given[1] + "\": /job:FILE, with FILE the job file", extras);
    std::string text, why;
    if (!os::ReadSafeFile(file, kJobFileLimit, text, why)) return Unread(given[0], file, file + ": " + why, extras);
    return JobParameters(given[0], file, text, extras);
}
