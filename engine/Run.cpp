#include "Run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "Listing.h"
#include "Space.h"
#include "SweepFolder.h"
#include "Walk.h"

int Severity(ExitStatus s) {
    switch (s) {
    case ExitStatus::Success: return 0;
    case ExitStatus::Skipped: return 1;
    case ExitStatus::FilesLeft: return 2;
    case ExitStatus::SweepError: return 3;
    case ExitStatus::NeedsPerson: return 4;
    }
    return 4;
}

ExitStatus Worst(ExitStatus a, ExitStatus b) { return Severity(b) > Severity(a) ? b : a; }

std::string Files(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string LeftWords(uint64_t n, bool preview) {
    if (preview) return n == 1 ? " left as it is" : " left as they are";
    return n == 1 ? " left as it was" : " left as they were";
}

// A preview cannot read them now; a real run could not.
std::string Unreadable(uint64_t n, bool preview) {
    return std::to_string(n) + (n == 1 ? " folder " : " folders ") + (preview ? "cannot be read" : "could not be read");
}

namespace {

const std::string kRecordLost =
    "kolvex: a line of the record could not be written to standard output, so the run stopped there";
const std::string kListLost = "kolvex: the list could not be written in full to standard output";

const char* Done(SweepAction a, bool preview) {
    switch (a) {
    case SweepAction::Move: return preview ? "would be moved" : "moved";
    case SweepAction::Copy: return preview ? "would be copied" : "copied";
    case SweepAction::Trash: return preview ? "would be put in the trash" : "trashed";
    case SweepAction::Restore: return preview ? "would be put back" : "put back";
    default: return preview ? "would be deleted" : "deleted";
    }
}

std::string GroupedFiles(uint64_t n) { return Grouped(n) + (n == 1 ? " file" : " files"); }

// What a brake says when a run would act on more files than it allows, naming whose files most
// of them are, so that files someone planted show at once. Its counts are plain digits, as
// scripts that read them expect: "48210 files"; a brake by bytes gives their size after them:
// "12 files (3.1 GiB)".
std::string OverBrake(uint64_t files, uint64_t bytes, const OwnerCounts& owners, SweepAction action,
                      const Brake& brake, const char* outcome) {
    os::Owner top;
    uint64_t most = 0;
    const std::string whose =
        owners.Top(top, most) ? " (" + std::to_string(most) + " of them " + os::OwnerName(top) + "'s)" : "";
    return "kolvex: " + Files(files) + (brake.bytes ? " (" + SizeText(bytes) + ")" : std::string()) + " " +
           Done(action, true) + whose + ", more than " + brake.text + " allows; " + outcome;
}

// The first of the job's brakes that a run acting on so many files of so many bytes goes past,
// of `eligible` that pass every filter but the age; null when none.
const Brake* Exceeded(const SweepJob& job, uint64_t files, uint64_t bytes, uint64_t eligible) {
    if (job.max.set && files > job.max.Limit(eligible)) return &job.max;
    if (job.maxBytes.set && bytes > job.maxBytes.value) return &job.maxBytes;
    return nullptr;
}

// 0.4 s, 12 s, 1 min 36 s, 2 h 5 min
std::string Duration(double seconds) {
    char text[48];
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole / 60 % 60);
    return text;
}

// What a run's outcome means to the job that started it.
ExitStatus StatusOf(const RunReport& r) {
    switch (r.held) {
    case Held::Locked: return ExitStatus::Skipped;
    case Held::LockRefused:
    case Held::Braked:
    case Held::Goal: return ExitStatus::NeedsPerson;
    case Held::No: break;
    }
    if (r.outcome != SweepOutcome::OK || !r.written) return ExitStatus::SweepError;
    const SweepTally& t = r.tally;
    if (t.left > 0 || t.unreadable > 0 || t.braked || r.shortBy > 0) return ExitStatus::FilesLeft;
    return ExitStatus::Success;
}

// The device of the folder a path names, or of the nearest folder above it that is there: where
// a destination not made yet will be.
bool DeviceOf(std::string path, uint64_t& device) {
    for (;;) {
        os::Dir d = os::OpenRoot(path, nullptr, nullptr);
        os::FileInfo info;
        if (d.IsOpen() && d.Info(info, nullptr)) {
            device = info.dev;
            return true;
        }
        while (!path.empty() && path.back() == os::kSep) path.pop_back();
        const size_t sep = path.rfind(os::kSep);
        if (sep == std::string::npos) return false;
        path.resize(sep + 1);
    }
}

// What a run that frees space counts with, or why it cannot free any: a copy frees nothing, nor
// does a move within one file system free anything there. A source root that cannot be opened
// gets a count that chooses nothing: the sweep then says what is wrong with it.
std::unique_ptr<SpaceRun> PrepareSpace(const SweepJob& job, RunReport& r) {
    const SpaceGoal& goal = job.goal;
    const bool free = goal.kind == SpaceGoal::Kind::Free;
    if (job.action == SweepAction::Copy || job.action == SweepAction::Nothing) {
        r.held = Held::Goal;
        r.note = "kolvex: " + goal.text + " cannot be reached by copying, which frees nothing; nothing was done";
        return nullptr;
    }
    os::Dir root = os::OpenRoot(job.source, nullptr, nullptr);
    os::FileInfo id;
    os::FsSpace space;
    if (!root.IsOpen() || !root.Info(id, nullptr) || (free && !root.SpaceOf(space, nullptr)))
        return std::make_unique<SpaceRun>(goal, SpaceRun::Nothing{});
    uint64_t destDevice = 0;
    if (free && job.action == SweepAction::Move && DeviceOf(job.dest, destDevice) && destDevice == id.dev) {
        r.held = Held::Goal;
        r.note = "kolvex: " + goal.text + " cannot be reached by moving within one file system, which frees nothing "
                 "there; nothing was done";
        return nullptr;
    }
    return std::make_unique<SpaceRun>(goal, id.dev, space);
}

os::Timestamp Now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return {ns / 1000000000, static_cast<int32_t>(ns % 1000000000)};
}

}  // namespace

RunReport Run(const SweepJob& given, SweepWindow& window, LineOutput& out, const std::vector<EventSink*>& more) {
    SweepJob job = given;
    RunReport r;
    r.walks = WalksThatFit(job.threads);
    const auto started = std::chrono::steady_clock::now();
    ListSink list(out);
    RecordSink record(out);
    std::vector<EventSink*> sinks;
    if (job.preview) sinks.push_back(&list);
    if (job.record && !job.preview) sinks.push_back(&record);
    sinks.insert(sinks.end(), more.begin(), more.end());

    // One real run per tree: the second of two that overlap (cron and a run by hand, or two cron
    // lines) ends at once and touches nothing.
    TreeLock lock;
    TreeLock::State locked = TreeLock::State::Held;
    std::string why;
    if (!job.preview) lock = TreeLock::Take(job.source, locked, &why);
    r.unlocked = locked == TreeLock::State::None;
    if (locked == TreeLock::State::Busy) {
        r.held = Held::Locked;
        r.note = "kolvex: another run is sweeping " + EscapeName(job.source) + "; nothing was done";
    } else if (locked == TreeLock::State::Unsafe) {
        r.held = Held::LockRefused;
        r.note = "kolvex: no lock could be taken for " + EscapeName(job.source) + " (" + why + "); nothing was done";
    }
    // A run that frees space counts first, in as many walks as it takes to fix the threshold:
    // then every walk acts on exactly the candidates below it. The brake brakes what it chose.
    std::unique_ptr<SpaceRun> space;
    if (r.held == Held::No && job.goal.kind != SpaceGoal::Kind::None) {
        space = PrepareSpace(job, r);
        job.space = space.get();
        while (space && space->Counting()) {
            SweepJob count = job;
            count.preview = true;
            count.record = false;
            SweepTally counted;
            if (Sweep(count, window, counted) != SweepOutcome::OK) space->Abandon();
            space->EndPass();
        }
    }
    if (r.held == Held::No && (job.max.set || job.maxBytes.set) && !job.preview) {
        // The brake: the same walk as a preview's counts first what the run would do.
        SweepJob count = job;
        count.preview = true;
        count.record = false;
        SweepTally counted;
        Sweep(count, window, counted);
        r.wouldAct = counted.acted;
        if (const Brake* over = Exceeded(job, counted.acted, counted.actedBytes, counted.eligible)) {
            r.held = Held::Braked;
            r.note = OverBrake(counted.acted, counted.actedBytes, counted.owners, job.action, *over, "nothing was done");
        }
        if (job.max.set) job.maxActs = job.max.Limit(counted.eligible);
        if (job.maxBytes.set) job.maxActBytes = job.maxBytes.value;
    }

    RunEvents events(sinks);
    RunStart start{os::LocalTimeText(), Now(), &job, {}, {}};
    if (job.record && !job.preview) {
        // Where the roots are, whatever the current folder: an undo may be run from anywhere.
        auto opened = [](const std::string& text, RunStart::Root& root) {
            if (text.empty()) return;
            const os::Dir dir = os::OpenRoot(text, nullptr, nullptr);
            root.opened = dir.IsOpen() && dir.Info(root.id, nullptr);
            if (root.opened) root.path = os::FolderPath(dir);
            root.opened = root.opened && !root.path.empty();
            // A destination the run is to make: where it will be, from the current folder.
            if (!root.opened) root.path = os::IsRelative(text) ? os::FolderPath(os::OpenRoot(".", nullptr, nullptr)) + text : text;
        };
        opened(job.source, start.source);
        opened(job.dest, start.dest);
    }
    // Nothing is done that the record would not show, its first line included; a run that does
    // nothing still says so, start and end.
    bool begun = true;
    for (EventSink* sink : sinks) begun = sink->Started(start) && begun;
    window.Watch(&r.tally);
    if (r.held == Held::No && begun) r.outcome = Sweep(job, window, r.tally, &events);
    window.Watch(nullptr);
    r.milliseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    r.acted = r.tally.acted;
    if (r.tally.braked) {
        // Whichever brake it met: the count's when the files reached it, else the bytes'.
        const Brake& met = job.max.set && r.tally.acted >= job.maxActs ? job.max : job.maxBytes;
        r.note = "kolvex: " + met.text + " reached after " + Files(r.tally.acted) + "; the rest were left";
    }
    // A preview tells what the brake would do to the run it shows.
    if (job.preview) {
        if (const Brake* over = Exceeded(job, r.tally.acted, r.tally.actedBytes, r.tally.eligible)) {
            r.held = Held::Braked;
            r.note = OverBrake(r.tally.acted, r.tally.actedBytes, r.tally.owners, job.action, *over,
                               "the run would do nothing");
        }
    }
    if (space) {
        r.goal = true;
        r.freed = r.tally.freed;
        r.shortBy = space->Need() > r.freed ? space->Need() - r.freed : 0;
        r.noMore = space->NoMore();
    }
    r.written = begun && list.Written() && record.Written();
    r.status = StatusOf(r);
    for (EventSink* sink : sinks) sink->Ended(r);
    r.written = list.Written() && record.Written();
    r.status = StatusOf(r);
    return r;
}

std::string ErrorLine(const RunReport& r) {
    std::string line = "kolvex: " + ResultText(r.outcome);
    if (!r.tally.failedPath.empty()) line += ": " + EscapeName(r.tally.failedPath);
    if (!r.tally.failedWhy.empty()) line += " (" + r.tally.failedWhy + ")";
    return line;
}

std::vector<std::string> ReportLines(const RunReport& r, const SweepJob& job) {
    if (r.held != Held::No) return {r.note};
    std::vector<std::string> lines;
    const SweepTally& t = r.tally;
    if (r.outcome != SweepOutcome::OK) {
        lines.push_back(ErrorLine(r));
    } else if (!r.written) {
        lines.push_back(job.record && !job.preview ? kRecordLost : kListLost);
    } else if (t.left > 0 || t.unreadable > 0) {
        // "OK" would hide these from a scheduled job: the status and this line show them.
        std::string line = "kolvex: OK, but ";
        if (t.left > 0) {
            line += Files(t.left) + " of the " + std::to_string(t.selected) + " selected" +
                    (job.preview ? " would be" : t.left == 1 ? " was" : " were") + LeftWords(t.left, job.preview);
            if (t.unreadable > 0) line += ", and ";
        }
        if (t.unreadable > 0) line += Unreadable(t.unreadable, job.preview);
        lines.push_back(line);
    }
    if (!r.note.empty()) lines.push_back(r.note);
    // A goal not reached needs someone; one met says nothing, like any good run, but in a
    // preview, which is asked for what the run would reach.
    if ((r.shortBy > 0 || job.preview) && r.outcome == SweepOutcome::OK && !GoalLine(r, job).empty())
        lines.push_back(GoalLine(r, job));
    return lines;
}

std::string GoalLine(const RunReport& r, const SweepJob& job) {
    if (!r.goal || r.held != Held::No) return {};
    const std::string& goal = job.goal.text;
    if (r.shortBy > 0)
        return "kolvex: " + goal + (job.preview ? " would not be reached: " : " not reached: ") + SizeText(r.shortBy) +
               " short" + (r.noMore ? ", no more files old enough" : "");
    return "kolvex: " + goal + (job.preview ? " would be met: " + SizeText(r.freed) + " would be freed"
                                            : " met: " + SizeText(r.freed) + " freed");
}

std::string SummaryLine(const RunReport& r, const SweepJob& job) {
    if (r.held != Held::No || r.outcome != SweepOutcome::OK) return {};
    const SweepTally& t = r.tally;
    // For whoever watches a run from a terminal; a scheduled run's good outcome says nothing.
    std::string summary = job.preview ? "kolvex: " + GroupedFiles(r.acted) + " " + Done(job.action, true)
                                      : "kolvex: " + std::string(Done(job.action, false)) + " " + GroupedFiles(r.acted);
    if (t.copied > 0) summary += " (" + SizeText(t.copied) + ")";
    summary += " in " + Duration(static_cast<double>(r.milliseconds) / 1000);
    if (t.left > 0) summary += "; " + Grouped(t.left) + " left";
    if (t.unreadable > 0) summary += "; " + Unreadable(t.unreadable, job.preview);
    if (r.goal && r.shortBy == 0 && !job.preview) summary += "; " + job.goal.text + " met, " + SizeText(r.freed) + " freed";
    if (r.unlocked) summary += "; no lock could be had, so the run went without one";
    return summary;
}
