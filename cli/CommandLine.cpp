#include "CommandLine.h"

#include <algorithm>
#include <thread>

#include "FileSelection.h"
#include "QvFileManip.h"
#include "QvStringManip.h"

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
    if (s.log) cl.record.assign(params.begin() + (params.empty() ? 0 : 1), params.end());
    return cl;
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
    job.preview = switches.list;
    job.record = switches.log;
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
