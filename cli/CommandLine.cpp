#include "CommandLine.h"

#include <algorithm>
#include <thread>

#include <memory>

#include "FileSelection.h"
#include "QvFileManip.h"
#include "QvStringManip.h"
#include "Undo.h"

namespace {

std::string Param(const std::vector<std::string>& params, size_t i) {
    return i < params.size() ? params[i] : std::string();
}

}  // namespace

CommandLine ReadCommandLine(const Parameters& read) {
    CommandLine cl;
    const std::vector<std::string>& params = read.params;
    JobFields& f = cl.fields;
    f.source = Param(params, 1);
    // Nearly every absolute POSIX path holds "/d" somewhere (/data, /dev, /home/dave), so only
    // the switch itself means delete; anything else is a destination.
    const std::string dest = Param(params, 2);
    f.dest = dest == "/d" ? std::string() : dest;
    const std::string days = Param(params, 3);
    f.olderThan = !Contains(days, "-");
    StripChars(days, "+-", f.days);
    f.extensions = Param(params, 4);

    // A switch the program does not know must not be passed over: a misspelt "/list" would turn
    // a preview into a real run. The errors are reported in the order of the places they were
    // found in, and the ones of switches that cannot go together after them.
    // What is wrong with a job file comes first, and an error of one of its lines names it.
    SwitchReading switches = ReadSwitches(params, kFirstSwitch);
    Switches& s = cl.switches;
    s = switches.switches;
    std::vector<SwitchError> found = read.errors;
    found.insert(found.end(), switches.errors.begin(), switches.errors.end());
    if (s.copy) {
        if (Trim(f.dest).empty())
            found.push_back({switches.PlaceOf("copy", KnownSwitches()), kCopyNeedsDestination});
        else
            f.copyOnly = true;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const SwitchError& a, const SwitchError& b) { return a.place < b.place; });
    for (const SwitchError& e : found) {
        const std::string& from = e.place > 0 && e.place < read.origin.size() ? read.origin[e.place] : "";
        cl.errors.push_back(from.empty() ? e.text : from + ": " + e.text);
    }
    // A record of a run that changes nothing would read as a record of changes.
    if (s.log && s.list) {
        cl.errors.push_back(kLogWithList);
        s.log = false;
    }
    // A copy empties no folder: asked to remove the emptied ones, it would be mistaken for a move.
    if (s.rmdirs && s.copy) {
        cl.errors.push_back(kRmdirsWithCopy);
        s.rmdirs = false;
    }
    // Two goals would each choose other files; one run frees space for one of them.
    if (s.quota.kind != SpaceGoal::Kind::None && s.free.kind != SpaceGoal::Kind::None) {
        cl.errors.push_back(kFreeWithQuota);
        s.free = SpaceGoal();
    }
    // What goes to the trash stays on its file system: it frees no space there.
    if (s.trash && s.free.kind != SpaceGoal::Kind::None) {
        cl.errors.push_back(kFreeWithTrash);
        s.free = SpaceGoal();
    }
    // Which run to take back means something only to an undo.
    if (!s.run.empty()) {
        cl.errors.push_back(kRunWithoutUndo);
        s.run.clear();
    }
    if (s.log) cl.record.assign(params.begin() + (params.empty() ? 0 : 1), params.end());
    return cl;
}

bool NamesUndo(const std::vector<std::string>& params) {
    return params.size() > 1 && LowerCase(params[1].substr(0, 6)) == "/undo:";
}

UndoCommand ReadUndo(const std::vector<std::string>& params) {
    UndoCommand u;
    const std::string file = params.size() > 1 ? params[1].substr(6) : std::string();
    if (file.empty()) u.errors.push_back("Bad value \"" + (params.size() > 1 ? params[1] : std::string()) + "\"");
    const std::vector<SwitchRow>& table = KnownSwitches();
    const SwitchReading read = ReadSwitches(params, 2, table);
    for (const SwitchError& e : read.errors) u.errors.push_back(e.text);
    // An undo is what the record says: no filters, no destination, no action of its own.
    static const char* const kAllowed[] = {"auto", "list", "log", "trash", "run", "threads"};
    for (size_t i = 0; i < table.size(); ++i) {
        bool allowed = false;
        for (const char* name : kAllowed) allowed = allowed || std::string(name) == table[i].name;
        if (!allowed && read.firstPlace[i] != 0)
            u.errors.push_back("\"/" + std::string(table[i].name) + "\" switch can't be used with \"/undo\"");
    }
    const Switches& s = read.switches;
    if (s.log && s.list) u.errors.push_back(kLogWithList);
    if (!u.errors.empty()) return u;
    std::string text, why;
    auto plan = std::make_shared<UndoPlan>();
    plan->record = file;
    if (!os::ReadSafeFile(file, kRecordLimit, text, why) || !ReadRecord(text, s.run, *plan, why)) {
        u.errors.push_back(file + ": " + why);
        return u;
    }
    SweepJob& job = u.job;
    job.source = plan->sourcePath;
    job.dest = plan->destPath;
    job.action = SweepAction::Restore;
    job.preview = s.list;
    job.record = s.log;
    job.trash = s.trash;
    job.params.assign(params.begin() + 1, params.end());
    job.undo = std::move(plan);
    return u;
}

bool MakeRequest(const JobFields& fields, const Switches& switches, const std::vector<std::string>& record,
                 RunRequest& out) {
    // A number of days, as it always was, or an exact age with its unit (12h, 90m, 2w).
    if (!ParseAge(fields.days, out.age)) return false;
    std::string extensions = fields.extensions;
    if (Contains(extensions, "*.*")) extensions.clear();
    std::string source = fields.source;
    if (!source.empty()) NormaliseFolder(source);
    std::string dest = fields.dest;
    if (!Trim(dest).empty()) {
        out.actionWord = "Move";
        NormaliseFolder(dest);
    } else {
        // A preview deletes nothing, so there is nothing to confirm.
        out.confirm = !fields.olderThan && !switches.autoRun && !switches.list;
        out.actionWord = "Delete";
        // The user was shown "&Delete" for a field of blanks, so blanks are no folder name here.
        dest.clear();
    }

    SweepJob& job = out.job;
    job.source = source;
    job.dest = dest;
    job.action = ActionFor(dest, fields.copyOnly);
    // Today is the day of the run's start, wherever the clock stands.
    const os::FileTime now = FileTimeNow();
    os::LocalTime local;
    job.cutoffTime = AgeCutoff(out.age, os::LocalTimeAt(now, local) ? local.date : os::Date{1899, 12, 30}, now);
    job.olderThan = fields.olderThan;
    job.extensions = extensions;
    job.filters = switches.filters;
    job.removeEmptied = switches.rmdirs;
    job.max = switches.max;
    job.maxBytes = switches.maxBytes;
    job.goal = switches.quota.kind != SpaceGoal::Kind::None ? switches.quota : switches.free;
    job.preview = switches.list;
    job.record = switches.log;
    job.trash = switches.trash;
    if (job.trash && job.action == SweepAction::Delete) job.action = SweepAction::Trash;
    job.params = record;
    // A run someone started with the button walks in one thread, in the order the folders are
    // listed, as it always has; an unattended run shares the folders out among the machine's
    // cores (at most 8), or as many walks as /threads: says.
    if (switches.autoRun) {
        const unsigned cores = std::thread::hardware_concurrency();
        job.threads = switches.threads ? switches.threads : std::max(1u, std::min(cores, 8u));
    }
    return true;
}

std::string PlainLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}
