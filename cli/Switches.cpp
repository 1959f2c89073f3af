#include "Switches.h"

#include "QvStringManip.h"

namespace {

// modified, accessed, changed, created, or their letters as find and stat name them (b: birth).
bool SetTime(Switches& s, const std::string& value) {
    const std::string v = LowerCase(value);
    static const struct {
        const char *word, *letter;
        TimeField field;
    } kTimes[] = {{"modified", "m", TimeField::Modified},
                  {"accessed", "a", TimeField::Accessed},
                  {"changed", "c", TimeField::Changed},
                  {"created", "b", TimeField::Created}};
    for (const auto& t : kTimes) {
        if (v == t.word || v == t.letter) {
            s.filters.time = t.field;
            return true;
        }
    }
    return false;
}

// A count: decimal digits only, at most what an int holds.
bool Count(const std::string& value, int& out) {
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(value);
    return true;
}

bool SetDepth(Switches& s, const std::string& value) { return Count(value, s.filters.depth); }

bool SetKeep(Switches& s, const std::string& value) {
    int n = 0;
    if (!Count(value, n) || n == 0) return false;
    s.filters.keep = static_cast<uint64_t>(n);
    return true;
}

bool AddExclude(Switches& s, const std::string& value) {
    std::string why;
    return s.filters.exclude.Add(value, why);
}

bool AddInclude(Switches& s, const std::string& value) {
    std::string why;
    return s.filters.include.Add(value, why);
}

// A count of files, or a percentage up to 100 ("10%"; a batch file writes "10%%").
bool SetMax(Switches& s, const std::string& value) {
    const bool percent = !value.empty() && value.back() == '%';
    int n = 0;
    if (!Count(percent ? value.substr(0, value.size() - 1) : value, n) || (percent && n > 100)) return false;
    s.max = {true, percent, static_cast<uint64_t>(n), "/max:" + value};
    return true;
}

bool SetThreads(Switches& s, const std::string& value) {
    int n = 0;
    if (!Count(value, n) || n < 1 || n > 64) return false;
    s.threads = static_cast<unsigned>(n);
    return true;
}

}  // namespace

const std::vector<SwitchRow>& KnownSwitches() {
    // A flag's row sets its field; a value's checks the value first.
    static const std::vector<SwitchRow> table = {
        {"auto", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.autoRun = true; }},
        {"copy", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.copy = true; }},
        {"list", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.list = true; }},
        {"log", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.log = true; }},
        {"exclude", SwitchKind::Repeatable, AddExclude},
        {"include", SwitchKind::Repeatable, AddInclude},
        {"time", SwitchKind::Value, SetTime},
        {"depth", SwitchKind::Value, SetDepth},
        {"xdev", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.filters.oneFileSystem = true; }},
        {"keep", SwitchKind::Value, SetKeep},
        {"max", SwitchKind::Value, SetMax},
        {"rmdirs", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.rmdirs = true; }},
        {"threads", SwitchKind::Value, SetThreads},
        {"trash", SwitchKind::Flag, [](Switches& s, const std::string&) { return s.trash = true; }},
        {"run", SwitchKind::Value, [](Switches& s, const std::string& v) { return !(s.run = v).empty(); }},
    };
    return table;
}

namespace {

// The row's index in the table, or table.size().
size_t RowOf(const std::string& param, const std::vector<SwitchRow>& table) {
    if (param.size() < 2 || param[0] != '/') return table.size();
    const std::string name = LowerCase(param.substr(1, param.find(':') - 1));
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return i;
    return table.size();
}

}  // namespace

const SwitchRow* NamedRow(const std::string& param, const std::vector<SwitchRow>& table) {
    const size_t row = RowOf(param, table);
    return row < table.size() ? &table[row] : nullptr;
}

size_t SwitchReading::PlaceOf(const char* name, const std::vector<SwitchRow>& table) const {
    for (size_t i = 0; i < table.size() && i < firstPlace.size(); ++i)
        if (std::string(name) == table[i].name) return firstPlace[i];
    return 0;
}

SwitchReading ReadSwitches(const std::vector<std::string>& params, size_t from,
                           const std::vector<SwitchRow>& table) {
    SwitchReading r;
    r.firstPlace.assign(table.size(), 0);
    for (size_t place = from; place < params.size(); ++place) {
        const std::string& text = params[place];
        if (text.empty()) continue;
        const size_t i = RowOf(text, table);
        if (i == table.size()) {
            r.errors.push_back({place, "Unknown switch \"" + text + "\""});
            continue;
        }
        const SwitchRow& row = table[i];
        const size_t colon = text.find(':');
        const bool hasValue = colon != std::string::npos;
        if (hasValue != (row.kind != SwitchKind::Flag)) {
            r.errors.push_back({place, "Bad value \"" + text + "\""});
            continue;
        }
        if (row.kind == SwitchKind::Flag && r.firstPlace[i] != 0) continue;
        if (row.kind == SwitchKind::Value && r.firstPlace[i] != 0) {
            r.errors.push_back({place, "\"/" + std::string(row.name) + "\" switch can't be given twice"});
            continue;
        }
        if (!row.store(r.switches, hasValue ? text.substr(colon + 1) : std::string())) {
            r.errors.push_back({place, "Bad value \"" + text + "\""});
            continue;
        }
        if (r.firstPlace[i] == 0) r.firstPlace[i] = place;
    }
    return r;
}
