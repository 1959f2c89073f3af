/*
 * Reads a job's switches into a Switches value through one table whose rows each name a switch,
 * say whether it is a flag, takes one value or may be repeated, and hold the function that checks
 * and stores the value along with its help and error texts. ReadSwitches walks the parameters from
 * a given place, finds each one's row by its lower-cased name before any colon, and keeps per row
 * the first place it was stored and which forms of it were given. A second value of a
 * single-valued form is an error, a repeated flag is passed over, and a repeatable switch adds up.
 * SwitchUsage renders the same table as help, and ParameterErrorLines joins error texts under the
 * program's prefix.
 */
#include "Switches.h"

#include "QvStringManip.h"
#include "Size.h"

namespace {

// modified, accessed, changed, created, or their letters as find and stat name them (b: birth).
bool SetTime(Switches& s, const std::string& value) {
    // Lower-cased first, so "Modified", "B" and "created" all match; "/time:B" stores Created.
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
    // Nine digits at most keeps the largest value, 999999999, within a 32-bit int, so stoi cannot
    // overflow; a sign, blank or empty text is refused here.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(value);
    return true;
}

// Zero passes Count, so "/depth:0" is taken and means the source's own files only.
bool SetDepth(Switches& s, const std::string& value) { return Count(value, s.filters.depth); }

// A number of files or buckets kept, at least one.
bool KeepCount(const std::string& value, uint64_t& out) {
    int n = 0;
    // Zero passes Count but is refused here, so "/keep:0" is reported as a bad value.
    if (!Count(value, n) || n == 0) return false;
    out = static_cast<uint64_t>(n);
    return true;
}

bool SetKeep(Switches& s, const std::string& value) { return KeepCount(value, s.filters.keep); }
bool SetKeepDaily(Switches& s, const std::string& value) { return KeepCount(value, s.filters.keepDaily); }
bool SetKeepWeekly(Switches& s, const std::string& value) { return KeepCount(value, s.filters.keepWeekly); }
bool SetKeepMonthly(Switches& s, const std::string& value) { return KeepCount(value, s.filters.keepMonthly); }
bool SetKeepYearly(Switches& s, const std::string& value) { return KeepCount(value, s.filters.keepYearly); }

bool SetMinSize(Switches& s, const std::string& value) { return ParseSize(value, s.filters.minSize); }
bool SetMaxSize(Switches& s, const std::string& value) { return ParseSize(value, s.filters.maxSize); }

bool AddExclude(Switches& s, const std::string& value) {
    std::string why;
    return s.filters.exclude.Add(value, why);
}

bool AddInclude(Switches& s, const std::string& value) {
    std::string why;
    return s.filters.include.Add(value, why);
}

// A count of files, or a percentage up to 100 ("10%"; a batch file writes "10%%"), or a size
// with its unit ("20G"), the files' lengths.
bool SetMax(Switches& s, const std::string& value) {
    uint64_t bytes = 0;
    // The unit decides the form: "20G" fills maxBytes, while "50" and "10%" fill max, so a count
    // and a size live in separate fields and may both be given.
    if (HasSizeUnit(value)) {
        if (!ParseSize(value, bytes)) return false;
        s.maxBytes = {true, false, true, bytes, "/max:" + value};
        return true;
    }
    // "10%" is read as 10 with the percentage mark set; "%" alone leaves an empty count, which
    // Count refuses, and "101%" is refused by the limit.
    const bool percent = !value.empty() && value.back() == '%';
    int n = 0;
    if (!Count(percent ? value.substr(0, value.size() - 1) : value, n) || (percent && n > 100)) return false;
    s.max = {true, percent, false, static_cast<uint64_t>(n), "/max:" + value};
    return true;
}

// Slot 1 for the size form and 0 otherwise lets ReadSwitches take "/max:50" beside "/max:20G" but
// refuse "/max:50" with "/max:10%".
unsigned MaxSlot(const std::string& value) { return HasSizeUnit(value) ? 1 : 0; }

bool SetQuota(Switches& s, const std::string& value) {
    uint64_t bytes = 0;
    if (!ParseSize(value, bytes)) return false;
    s.quota = {SpaceGoal::Kind::Quota, bytes, false, "/quota:" + value};
    return true;
}

// A size, or a share of the file system's size up to 100 percent.
bool SetFree(Switches& s, const std::string& value) {
    const bool percent = !value.empty() && value.back() == '%';
    int n = 0;
    uint64_t bytes = 0;
    // With a percentage the count must be at most 100 and is stored with the percentage mark;
    // otherwise the whole value must parse as a size, so "15%" stores 15 and "20G" stores its
    // bytes.
    if (percent ? !Count(value.substr(0, value.size() - 1), n) || n > 100 : !ParseSize(value, bytes)) return false;
    s.free = {SpaceGoal::Kind::Free, percent ? static_cast<uint64_t>(n) : bytes, percent, "/free:" + value};
    return true;
}

constexpr char kSizeWant[] = "a size: digits and B, K, M, G or T, such as 64k or 20GiB";

bool SetThreads(Switches& s, const std::string& value) {
    int n = 0;
    // "0" passes Count, so the lower bound is checked here as well.
    if (!Count(value, n) || n < 1 || n > 64) return false;
    s.threads = static_cast<unsigned>(n);
    return true;
}

// Why a pattern cannot be taken, as the pattern itself says it.
std::string PatternWhy(const std::string& value) {
    // A throwaway list takes the value only to learn its reason; ReadSwitches calls this after the
    // row's store failed, since AddExclude and AddInclude drop their own reason.
    PatternList patterns;
    std::string why;
    return patterns.Add(value, why) ? std::string() : why;
}

constexpr char kPatternWant[] = "a pattern such as *.keep, logs/old or cache/";

}  // namespace

// Built once and kept; its row order is the help's order and the index that ReadSwitches' per-row
// vectors are kept by.
const std::vector<SwitchRow>& KnownSwitches() {
    // A flag's row sets its field; a value's checks the value first.
    static const std::vector<SwitchRow> table = {
        {.name = "auto",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.autoRun = true; },
         .help = "run at once without asking anything, then end with the exit status"},
        {.name = "copy",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.copy = true; },
         .help = "copy only: the source files stay; needs a DESTINATION"},
        {.name = "list",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.list = true; },
         .help = "change nothing: write what the run would do to standard output; without /auto\n"
                 "the window opens and its button shows the preview"},
        {.name = "log",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.log = true; },
         .help = "write what the run does to standard output as it happens, one line per event\n"
                 "(@REASONS@); not with /list"},
        {.name = "exclude",
         .kind = SwitchKind::Repeatable,
         .store = AddExclude,
         .value = "PATTERN",
         .want = kPatternWant,
         .help = "leave what matches as it is, and do not enter a folder that matches;\n"
                 "given again, it adds up. *, ?, [...] within a level, ** for any levels; with a\n"
                 "separator, from SOURCE on (\"logs/old\"), else a name at any depth (\"*.keep\"); one\n"
                 "ending in a separator names folders only (\"cache/\")",
         .why = PatternWhy},
        {.name = "include",
         .kind = SwitchKind::Repeatable,
         .store = AddInclude,
         .value = "PATTERN",
         .want = kPatternWant,
         .help = "act only on files that match one of these (the same patterns)",
         .why = PatternWhy},
        {.name = "time",
         .kind = SwitchKind::Value,
         .store = SetTime,
         .value = "WHICH",
         .want = "modified, accessed, changed or created (m, a, c, b)",
         .help = "the time the age is read from: modified (m, the default), accessed (a),\n"
                 "changed (c) or created (b)",
         .choices = "modified accessed changed created m a c b"},
        {.name = "depth",
         .kind = SwitchKind::Value,
         .store = SetDepth,
         .value = "N",
         .want = "a number of levels, 0 or more",
         .help = "enter folders at most N levels below SOURCE (0: its own files only)"},
        {.name = "xdev",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.filters.oneFileSystem = true; },
         .help = "do not enter folders on another file system (mount points)"},
        {.name = "minsize",
         .kind = SwitchKind::Value,
         .store = SetMinSize,
         .value = "SIZE",
         .want = kSizeWant,
         .help = "act only on files of at least SIZE bytes, their exact lengths. SIZE:\n"
                 "digits and B, K, M, G or T (powers of 1024; KB and KiB the same), any case"},
        {.name = "maxsize",
         .kind = SwitchKind::Value,
         .store = SetMaxSize,
         .value = "SIZE",
         .want = kSizeWant,
         .help = "act only on files of at most SIZE bytes"},
        {.name = "keep",
         .kind = SwitchKind::Value,
         .store = SetKeep,
         .value = "N",
         .want = "a number of files, at least 1",
         .help = "in each folder, the N newest regular files (of those the other filters pass)\n"
                 "stay; of each owner's, where others than the folder's owner may write"},
        {.name = "keep-daily",
         .kind = SwitchKind::Value,
         .store = SetKeepDaily,
         .value = "N",
         .want = "a number of days, at least 1",
         .help = "and the newest file of each of the N most recent local days that have one"},
        {.name = "keep-weekly",
         .kind = SwitchKind::Value,
         .store = SetKeepWeekly,
         .value = "N",
         .want = "a number of weeks, at least 1",
         .help = "the same for ISO weeks, Monday to Sunday"},
        {.name = "keep-monthly",
         .kind = SwitchKind::Value,
         .store = SetKeepMonthly,
         .value = "N",
         .want = "a number of months, at least 1",
         .help = "for months"},
        {.name = "keep-yearly",
         .kind = SwitchKind::Value,
         .store = SetKeepYearly,
         .value = "N",
         .want = "a number of years, at least 1",
         .help = "for years"},
        {.name = "quota",
         .kind = SwitchKind::Value,
         .store = SetQuota,
         .value = "SIZE",
         .want = kSizeWant,
         .help = "act on the old enough files oldest first, only until the files the filters\n"
                 "but the age pass take at most SIZE on disk; short of it, exit status 3"},
        {.name = "free",
         .kind = SwitchKind::Value,
         .store = SetFree,
         .value = "SIZE",
         .want = "a size such as 20G, or a percentage up to 100 (15%)",
         .help = "the same until SOURCE's file system has SIZE, or P percent of its\n"
                 "size, available; not with /copy, nor a move within that file system",
         .head = "/free:SIZE, /free:P%"},
        {.name = "max",
         .kind = SwitchKind::Value,
         .store = SetMax,
         .value = "N",
         .want = "a number of files, a percentage up to 100 (10%), or a size such as 20G",
         .help = "when the run would act on more than N files, more than P\n"
                 "percent of those the filters but the age pass, or files of more than SIZE bytes\n"
                 "in all, it does nothing (exit status 2); one that reaches it all the same stops\n"
                 "there (3). A count and a size may both be given. A batch file writes /max:10%%",
         .head = "/max:N, /max:P%, /max:SIZE",
         .slot = MaxSlot},
        {.name = "rmdirs",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.rmdirs = true; },
         .help = "folders this run emptied go too (never SOURCE, nor one that was empty); not\n"
                 "with /copy"},
        {.name = "threads",
         .kind = SwitchKind::Value,
         .store = SetThreads,
         .value = "N",
         .want = "a number from 1 to 64",
         .help = "how many walks share the folders out in an unattended run (by default as many\n"
                 "as the machine has cores, at most 8; 1: one, in the order folders are listed)"},
        {.name = "trash",
         .kind = SwitchKind::Flag,
         .store = [](Switches& s, const std::string&) { return s.trash = true; },
         .help = "what would be deleted, and a target a move or copy would replace, goes to the\n"
                 "trash instead (the Recycle Bin on Windows), so that /undo: can put it back"},
        {.name = "run",
         .kind = SwitchKind::Value,
         .store = [](Switches& s, const std::string& v) { return !(s.run = v).empty(); },
         .value = "START-TIME",
         .want = "the time of a run's start line in the record",
         .help = "with /undo:, the run whose start line has that time, not the last complete one"},
    };
    return table;
}

namespace {

// "/name", "/name:VALUE", or the row's own head. (Appended piece by piece: GCC 12 warns
// falsely about "text" + std::string, its bug 105651.)
std::string SwitchHead(const SwitchRow& row) {
    // Only rows with several forms, such as /free and /max, give their own head.
    if (row.head) return row.head;
    std::string head = "/";
    head += row.name;
    if (row.value) head.append(":").append(row.value);
    return head;
}

// "Bad value \"TEXT\": WHY", where WHY says what would do: what the value must be, unless the
// value's own fault says more.
std::string BadValue(const std::string& text, const SwitchRow& row, const std::string& why) {
    // A row without a reason function gives none, so "/depth:x" reads "Bad value \"/depth:x\": a
    // number of levels, 0 or more".
    return "Bad value \"" + text + "\": " + (!why.empty() ? why : row.want ? row.want : "not a value it takes");
}

// A flag given a value, or a switch with a value given none.
std::string WhatItTakes(const SwitchRow& row) {
    std::string text = "/";
    text += row.name;
    // "/copy:yes" thus becomes "Bad value \"/copy:yes\": /copy takes no value".
    if (row.kind == SwitchKind::Flag) return text + " takes no value";
    const char* value = row.value ? row.value : "VALUE";
    // A value switch given bare, such as "/depth", becomes "/depth:N, with N a number of levels, 0
    // or more".
    return text.append(":").append(value).append(", with ").append(value).append(" ").append(
        row.want ? row.want : "a value");
}

// The row's index in the table, or table.size().
size_t RowOf(const std::string& param, const std::vector<SwitchRow>& table) {
    // A lone "/" or a parameter without the slash names no row.
    if (param.size() < 2 || param[0] != '/') return table.size();
    // Without a colon find gives npos, and npos - 1 takes the rest of the text; "/KEEP-Daily:3"
    // gives "keep-daily", while "/:x" gives an empty name that none of the known rows carries.
    const std::string name = LowerCase(param.substr(1, param.find(':') - 1));
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return i;
    return table.size();
}

}  // namespace

std::string SwitchUsage(const std::string& reasons, const std::vector<SwitchRow>& table) {
    // A short head leaves its words in a column; a long one is followed by two blanks. Lines
    // after the first are indented under the heads.
    constexpr size_t kColumn = 6;
    std::string out;
    for (const SwitchRow& row : table) {
        const std::string head = SwitchHead(row);
        // The words start ten characters in: "/auto" is five long, so two blanks, the head, one
        // pad blank and two more give 10, the same indent that continuation lines get below.
        out += "  " + head + std::string(head.size() < kColumn ? kColumn - head.size() : 0, ' ') + "  ";
        std::string help = row.help ? row.help : "";
        for (size_t at = help.find("@REASONS@"); at != std::string::npos; at = help.find("@REASONS@"))
            help.replace(at, 9, reasons);
        // The search goes on from the first inserted blank, which holds no line feed, so each line
        // break gets its indent once.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(10, ' '));
        out += help + "\n";
    }
    return out;
}

std::string ParameterErrorLines(const std::vector<std::string>& errors) {
    std::string lines;
    // Each error gets its own prefixed line, with no line feed after the last; no errors give an
    // empty text.
    for (const std::string& e : errors) lines += (lines.empty() ? "kolvex: " : "\nkolvex: ") + e;
    return lines;
}

const SwitchRow* NamedRow(const std::string& param, const std::vector<SwitchRow>& table) {
    const size_t row = RowOf(param, table);
    return row < table.size() ? &table[row] : nullptr;
}

unsigned SlotOf(const SwitchRow& row, const std::string& param) {
    const size_t colon = param.find(':');
    // Only a row with a slot function and a given value can have a slot above 0.
    return row.slot && colon != std::string::npos ? row.slot(param.substr(colon + 1)) : 0;
}

size_t SwitchReading::PlaceOf(const char* name, const std::vector<SwitchRow>& table) const {
    // Zero means the switch was never stored, since firstPlace starts at zero for every row and is
    // set only after a store succeeds.
    for (size_t i = 0; i < table.size() && i < firstPlace.size(); ++i)
        if (std::string(name) == table[i].name) return firstPlace[i];
    return 0;
}

SwitchReading ReadSwitches(const std::vector<std::string>& params, size_t from,
                           const std::vector<SwitchRow>& table) {
    SwitchReading r;
    r.firstPlace.assign(table.size(), 0);
    r.givenSlots.assign(table.size(), 0);
    for (size_t place = from; place < params.size(); ++place) {
        const std::string& text = params[place];
        // An empty parameter, such as a job file's empty line or a skipped place, is neither a
        // switch nor an error.
        if (text.empty()) continue;
        const size_t i = RowOf(text, table);
        if (i == table.size()) {
            r.errors.push_back({place, "Unknown switch \"" + text + "\""});
            continue;
        }
        const SwitchRow& row = table[i];
        const size_t colon = text.find(':');
        const bool hasValue = colon != std::string::npos;
        // A flag must come without a colon and any other kind with one; "/exclude:" with an empty
        // value passes here and is judged by its store function.
        if (hasValue != (row.kind != SwitchKind::Flag)) {
            r.errors.push_back({place, BadValue(text, row, WhatItTakes(row))});
            continue;
        }
        // A flag given again after one that was stored is quietly passed over.
        if (row.kind == SwitchKind::Flag && r.firstPlace[i] != 0) continue;
        // Each form of a switch has its own bit; repeatable rows are not checked against it, so
        // their values add up.
        const uint32_t slot = 1u << SlotOf(row, text);
        if (row.kind == SwitchKind::Value && (r.givenSlots[i] & slot) != 0) {
            r.errors.push_back({place, "\"/" + std::string(row.name) + "\" switch can't be given twice"});
            continue;
        }
        const std::string value = hasValue ? text.substr(colon + 1) : std::string();
        // On a failed store no place or slot is recorded, so a later, good value of the same
        // switch is still taken.
        if (!row.store(r.switches, value)) {
            r.errors.push_back({place, BadValue(text, row, row.why ? row.why(value) : "")});
            continue;
        }
        // Only the first place that stored is kept, even when later values of a repeatable switch
        // add to it.
        if (r.firstPlace[i] == 0) r.firstPlace[i] = place;
        r.givenSlots[i] |= slot;
    }
    return r;
}
