#include "FormLogic.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Age.h"
#include "FileSelection.h"
#include "JobFile.h"
#include "Listing.h"
#include "QvFileManip.h"
#include "QvStringManip.h"
#include "os.h"

namespace {

const std::string kDelete = "&Delete";
const std::string kMove = "&Move";
const std::string kCopy = "&Copy";

const std::string kNoDisplay =
    "kolvex: there is no display to show the window on, so nothing was done; "
    "add \"/auto\" to run unattended";

std::string Param(const std::vector<std::string>& params, size_t i) {
    return i < params.size() ? params[i] : std::string();
}

// A preview's report, line by line, to the window's list output.
class Lister : public SweepPreview {
public:
    explicit Lister(FormPort& port) : port_(port) {}
    void WouldCreate(const std::string& folder) override { Write(CreateLine(folder)); }
    void WouldRemove(const std::string& folder) override { Write(EventLine("would remove", folder)); }
    void WouldAct(const char* action, const std::string& source, const std::string& target) override {
        ++acted;
        Write(ActionLine(action, source, target));
    }
    // Not acted on: the run leaves it, after the copy.
    void WouldCopyAndLeave(const std::string& source, const std::string& target) override {
        Write(ActionLine("copy", source, target));
    }
    uint64_t acted = 0;
    bool written = true;

private:
    // After the first failure the rest is dropped: a list with a hole in it misleads.
    void Write(const std::string& line) {
        if (written) written = port_.WriteList(line);
    }
    FormPort& port_;
};

// A run's record, event by event, to the window's record output.
class Recorder : public SweepRecord {
public:
    explicit Recorder(FormPort& port) : port_(port) {}
    bool Created(const std::string& folder) override { return Write(EventLine("created", folder)); }
    bool Removed(const std::string& folder) override { return Write(EventLine("removed", folder)); }
    bool Acted(const char* action, const std::string& source, const std::string& target) override {
        ++acted;
        return Write(ActionLine(action, source, target));
    }
    bool Left(const std::string& source, const std::string& reason) override {
        return Write(EventLine("left", source, reason));
    }
    bool Unread(const std::string& folder, const std::string& reason) override {
        return Write(EventLine("unread", folder, reason));
    }
    bool Skipped(const std::string& link, const std::string& reason) override {
        return Write(EventLine("skipped", link, reason));
    }
    // Once a line is lost nothing more is written: a record with a hole in it misleads.
    bool Write(const std::string& line) {
        if (written) written = port_.WriteRecord(line);
        return written;
    }
    uint64_t acted = 0;
    bool written = true;

private:
    FormPort& port_;
};

const std::string kRecordLost =
    "kolvex: a line of the record could not be written to standard output, so the run stopped there";

std::string Files(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string LeftWords(uint64_t n, bool preview) {
    if (preview) return n == 1 ? " left as it is" : " left as they are";
    return n == 1 ? " left as it was" : " left as they were";
}

// A preview cannot read them now; a real run could not.
std::string Unreadable(uint64_t n, bool preview) {
    return std::to_string(n) + (n == 1 ? " folder " : " folders ") +
           (preview ? "cannot be read" : "could not be read");
}

// Standard output for lists and records. Kept back in blocks, as stdio would, except on a
// terminal, where each line shows as it comes; written through the OS layer, which knows how
// each platform wants its text.
// Walks at work beside the window's thread write their lines here too, one at a time.
class Output {
public:
    ~Output() { Flush(); }
    bool Add(const std::string& line) {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (failed_) return false;
        pending_ += line;
        pending_ += '\n';
        if (terminal_ < 0) terminal_ = os::IsTerminal(os::Stream::Output);
        if (terminal_ || pending_.size() >= kBlock) return Flush();
        return true;
    }
    // Once anything is lost, every later answer is false: a list with a hole in it misleads.
    bool Flush() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (!failed_ && !pending_.empty()) failed_ = !os::WriteStream(os::Stream::Output, pending_);
        pending_.clear();
        return !failed_;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::recursive_mutex mutex_;
    std::string pending_;
    bool failed_ = false;
    int8_t terminal_ = -1;  // not asked yet
};

Output& StandardOutput() {
    static Output out;
    return out;
}

// What an unattended run's outcome means to the job that started it.
ExitStatus StatusOf(const std::string& result, const SweepTally& tally, bool written) {
    if (result != kResultOK || !written) return ExitStatus::SweepError;
    if (tally.left > 0 || tally.unreadable > 0 || tally.braked) return ExitStatus::FilesLeft;
    return ExitStatus::Success;
}

// How bad an outcome is when nested runs each have one: an error beats files left behind.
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

}  // namespace

void FormPort::WriteError(const std::string& text) {
    // Box texts break lines with "\r\n" or a lone "\r"; a log wants plain line feeds.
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
    os::WriteStream(os::Stream::Error, out);
}

bool FormPort::WriteList(const std::string& line) { return StandardOutput().Add(line); }

bool FormPort::FinishList() { return StandardOutput().Flush(); }

bool FormPort::WriteRecord(const std::string& line) {
    return FormPort::WriteList(line) && FormPort::FinishList();
}

std::string ErrorLine(const std::string& result, const SweepTally& tally) {
    std::string line = "kolvex: " + result;
    if (!tally.failedPath.empty()) line += ": " + EscapeName(tally.failedPath);
    if (!tally.failedWhy.empty()) line += " (" + tally.failedWhy + ")";
    return line;
}

std::string ParameterErrorText(const std::vector<std::string>& errors) {
    std::string text = "Parameter Error!\r\n";
    for (const std::string& e : errors) text += "\r\n" + e;
    return text;
}

std::string ConfirmText(int64_t absDays) {
    return "Are you sure you want to DELETE the\r files NEWER than " + std::to_string(absDays) +
           " days?";
}

void FormLogic::FormCreate(const std::vector<std::string>& given) { FormCreate(ReadParameters(given)); }

void FormLogic::FormCreate(const Parameters& read) {
    const std::vector<std::string>& params = read.params;
    port_.SetText(Field::Source, Param(params, 1));
    // Nearly every absolute POSIX path holds "/d" somewhere (/data, /dev, /home/dave), so only
    // the switch itself means delete; anything else is a destination.
    const std::string dest = Param(params, 2);
    port_.SetText(Field::Dest, dest == "/d" ? std::string() : dest);

    const std::string days = Param(params, 3);
    port_.SetChecked(Contains(days, "-") ? Toggle::NewerThan : Toggle::OlderThan, true);
    std::string unsignedDays;
    StripChars(days, "+-", unsignedDays);
    port_.SetText(Field::Days, unsignedDays);
    port_.SetText(Field::FileType, Param(params, 4));
    port_.SetChecked(Toggle::CopyOnly, false);

    // A switch the program does not know must not be passed over: a misspelt "/list" would turn
    // a preview into a real run. The errors are reported in the order of the places they were
    // found in, and the ones of switches that cannot go together after them.
    // What is wrong with a job file comes first, and an error of one of its lines names it.
    SwitchReading switches = ReadSwitches(params, kFirstSwitch);
    switches_ = switches.switches;
    std::vector<SwitchError> found = read.errors;
    found.insert(found.end(), switches.errors.begin(), switches.errors.end());
    if (switches_.copy) {
        if (Trim(port_.Text(Field::Dest)).empty())
            found.push_back({switches.PlaceOf("copy", KnownSwitches()), kCopyNeedsDestination});
        else
            port_.SetChecked(Toggle::CopyOnly, true);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const SwitchError& a, const SwitchError& b) { return a.place < b.place; });
    std::vector<std::string> errors;
    for (const SwitchError& e : found) {
        const std::string& from = e.place > 0 && e.place < read.origin.size() ? read.origin[e.place] : "";
        errors.push_back(from.empty() ? e.text : from + ": " + e.text);
    }
    // A record of a run that changes nothing would read as a record of changes.
    if (switches_.log && switches_.list) {
        errors.push_back(kLogWithList);
        switches_.log = false;
    }
    // A copy empties no folder: asked to remove the emptied ones, it would be mistaken for a move.
    if (switches_.rmdirs && switches_.copy) {
        errors.push_back(kRmdirsWithCopy);
        switches_.rmdirs = false;
    }
    if (switches_.log) params_.assign(params.begin() + (params.empty() ? 0 : 1), params.end());
    // A scheduled job that asked for a run and got none must not look as if it worked.
    if (switches_.autoRun) status_ = ExitStatus::NeedsPerson;
    if (!errors.empty()) {
        const std::string text = ParameterErrorText(errors);
        if (headless_)
            Stop(text);
        else
            port_.ShowBox(BoxKind::ParameterError, text, kParameterErrorTitle);
        switches_.autoRun = false;
    }

    for (Field f : {Field::Source, Field::Dest}) {
        std::string folder = port_.Text(f);
        if (!folder.empty()) {
            NormaliseFolder(folder);
            port_.SetText(f, folder);
        }
    }
    if (port_.Text(Field::Dest).empty())
        port_.SetCaption(kDelete);
    else
        port_.SetCaption(port_.Checked(Toggle::CopyOnly) ? kCopy : kMove);

    if (headless_ && !switches_.autoRun) Stop(whyNoWindow_.empty() ? kNoDisplay : whyNoWindow_);
}

void FormLogic::CaptionRule() {
    if (Trim(port_.Text(Field::Dest)).empty()) {
        port_.SetChecked(Toggle::CopyOnly, false);
        port_.SetCaption(kDelete);
    } else {
        port_.SetCaption(port_.Checked(Toggle::CopyOnly) ? kCopy : kMove);
    }
}

void FormLogic::DestEditChange() { CaptionRule(); }

void FormLogic::copyonlycheckClick() { CaptionRule(); }

void FormLogic::FormActivate() {
    if (activated_) return;
    activated_ = true;
    if (switches_.autoRun) Button1Click();
}

void FormLogic::Button1Click() {
    const std::string daysText = port_.Text(Field::Days);
    // A number of days, as it always was, or an exact age with its unit (12h, 90m, 2w).
    AgeRule age;
    if (!ParseAge(daysText, age)) {
        port_.FocusDays();
        if (headless_ && switches_.autoRun)
            Stop("kolvex: \"" + daysText + "\" is not a number of days, so nothing was done");
        return;
    }
    std::string extensions = port_.Text(Field::FileType);
    if (Contains(extensions, "*.*")) extensions.clear();
    const bool olderThan = port_.Checked(Toggle::OlderThan);
    const bool copyOnly = port_.Checked(Toggle::CopyOnly);

    std::string source = port_.Text(Field::Source);
    if (!source.empty()) {
        NormaliseFolder(source);
        port_.SetText(Field::Source, source);
    }
    std::string dest = port_.Text(Field::Dest);
    std::string actionWord;
    if (!Trim(dest).empty()) {
        actionWord = "Move";
        NormaliseFolder(dest);
        port_.SetText(Field::Dest, dest);
    } else {
        // A preview deletes nothing, so there is nothing to confirm.
        if (!olderThan && !switches_.autoRun && !switches_.list &&
            port_.ShowBox(BoxKind::Confirmation, AgeConfirmText(age), kConfirmTitle) != Answer::Yes)
            return;
        actionWord = "Delete";
        // The user was shown "&Delete" for a field of blanks, so blanks are no folder name here.
        dest.clear();
    }

    SweepJob job;
    job.source = source;
    job.dest = dest;
    job.action = dest.empty() ? (copyOnly ? SweepAction::Nothing : SweepAction::Delete)
                              : (copyOnly ? SweepAction::Copy : SweepAction::Move);
    if (age.kind == AgeRule::Kind::Exact) {
        // A moment, which no zone or daylight saving moves: the run's start less the age.
        job.exactAge = true;
        // Past the earliest file time, every file is younger: the cutoff stops there. (Now is
        // after 1601, so now less any span cannot wrap.)
        const os::FileTime now = FileTimeNow();
        const os::FileTime span = age.seconds > INT64_MAX / 10000000 ? INT64_MAX : age.seconds * 10000000;
        job.cutoffTime = now - span;
    } else {
        job.cutoff = CutoffFromDays(Today(), age.days);
    }
    job.olderThan = olderThan;
    job.extensions = extensions;
    job.filters = switches_.filters;
    job.removeEmptied = switches_.rmdirs;
    // A run someone started with the button walks in one thread, in the order the folders are
    // listed, as it always has; an unattended run shares the folders out among the machine's
    // cores (at most 8), or as many walks as /threads: says.
    if (switches_.autoRun) {
        const unsigned cores = std::thread::hardware_concurrency();
        job.threads = switches_.threads ? switches_.threads : std::max(1u, std::min(cores, 8u));
    }
    Run(job, actionWord);
}

namespace {

// Counts what a run would act on, for its brake, and says nothing.
class Counter : public SweepPreview {
public:
    void WouldCreate(const std::string&) override {}
    void WouldAct(const char*, const std::string&, const std::string&) override { ++acted; }
    uint64_t acted = 0;
};

const char* Done(SweepAction a, bool preview) {
    switch (a) {
    case SweepAction::Move: return preview ? "would be moved" : "moved";
    case SweepAction::Copy: return preview ? "would be copied" : "copied";
    default: return preview ? "would be deleted" : "deleted";
    }
}

// 35,666
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string GroupedFiles(uint64_t n) { return Grouped(n) + (n == 1 ? " file" : " files"); }

// What a brake says when a run would act on more files than it allows, naming whose files most
// of them are, so that files someone planted show at once. Its counts are plain digits, as
// scripts that read them expect: "48210 files".
std::string OverBrake(uint64_t files, const OwnerCounts& owners, SweepAction action, const Brake& brake,
                      const char* outcome) {
    os::Owner top;
    uint64_t most = 0;
    const std::string whose =
        owners.Top(top, most) ? " (" + std::to_string(most) + " of them " + os::OwnerName(top) + "'s)" : "";
    return "kolvex: " + Files(files) + " " + Done(action, true) + whose + ", more than " + brake.text + " allows; " +
           outcome;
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

}  // namespace

void FormLogic::Run(SweepJob& job, const std::string& actionWord) {
    Lister lister(port_);
    Recorder recorder(port_);
    job.preview = switches_.list ? &lister : nullptr;
    job.record = switches_.log ? &recorder : nullptr;
    std::string result = kResultOK, note;  // note: what the brake or the lock has to say
    ExitStatus special = ExitStatus::Success;
    SweepTally tally;
    const auto started = std::chrono::steady_clock::now();
    ++sweeping_;
    port_.SweepStarting();
    // One real run per tree: the second of two that overlap (cron and a run by hand, or two
    // cron lines) ends at once and touches nothing.
    TreeLock lock;
    TreeLock::State locked = TreeLock::State::Held;
    std::string why;
    if (!switches_.list) lock = TreeLock::Take(job.source, locked, &why);
    if (locked == TreeLock::State::Busy) {
        note = "kolvex: another run is sweeping " + EscapeName(job.source) + "; nothing was done";
        special = ExitStatus::Skipped;
    } else if (locked == TreeLock::State::Unsafe) {
        note = "kolvex: no lock could be taken for " + EscapeName(job.source) + " (" + why + "); nothing was done";
        special = ExitStatus::NeedsPerson;
    } else if (switches_.max.set && !switches_.list) {
        // The brake: the same walk as a preview's counts first what the run would do.
        Counter counter;
        SweepJob count = job;
        count.preview = &counter;
        count.record = nullptr;
        SweepTally counted;
        Sweep(count, port_, counted);
        const uint64_t limit = switches_.max.Limit(counted.eligible);
        if (counter.acted > limit) {
            note = OverBrake(counter.acted, counted.owners, job.action, switches_.max, "nothing was done");
            special = ExitStatus::NeedsPerson;
        }
        job.maxActs = limit;
    }
    port_.WatchSweep(&tally);
    // Nothing is done that the record would not show, its first line included.
    if (special == ExitStatus::Success && (!switches_.log || recorder.Write(StartLine(os::LocalTimeText(), params_))))
        result = ResultText(Sweep(job, port_, tally));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    port_.WatchSweep(nullptr);
    port_.SweepFinished();
    --sweeping_;
    if (tally.braked) {
        note = "kolvex: " + switches_.max.text + " reached after " + Files(tally.acted) + "; the rest were left";
    }
    // A preview tells what the brake would do to the run it shows.
    if (switches_.list && switches_.max.set) {
        if (lister.acted > switches_.max.Limit(tally.eligible)) {
            note = OverBrake(lister.acted, tally.owners, job.action, switches_.max, "the run would do nothing");
            special = ExitStatus::NeedsPerson;
        }
    }
    if (special == ExitStatus::Success && switches_.log && recorder.written) {
        const ExitStatus status = StatusOf(result, tally, true);
        EndCounts more = {{"bytes", tally.copied}, {"milliseconds", static_cast<uint64_t>(seconds * 1000)}};
        if (tally.untimed > 0) more.push_back({"untimed", tally.untimed});
        if (tally.removed > 0) more.push_back({"removed", tally.removed});
        if (tally.braked) more.push_back({"braked", 1});
        recorder.Write(EndLine(result, static_cast<int>(status), recorder.acted, tally.left, more));
    }
    // The list is complete only once it has left the buffer.
    const bool listed = switches_.list ? port_.FinishList() && lister.written : recorder.written;
    const uint64_t acted = switches_.list ? lister.acted : tally.acted;
    std::string summary;
    if (special == ExitStatus::Success && result == kResultOK) {
        // For whoever watches a run from a terminal; a scheduled run's good outcome says nothing.
        summary = switches_.list ? "kolvex: " + GroupedFiles(acted) + " " + Done(job.action, true)
                                 : "kolvex: " + std::string(Done(job.action, false)) + " " + GroupedFiles(acted);
        if (tally.copied > 0) summary += " (" + SizeText(tally.copied) + ")";
        summary += " in " + Duration(seconds);
        if (tally.left > 0) summary += "; " + Grouped(tally.left) + " left";
        if (tally.unreadable > 0) summary += "; " + Unreadable(tally.unreadable, switches_.list);
    }

    if (switches_.autoRun) {
        if (special != ExitStatus::Success) {
            port_.WriteError(note);
            if (!autoDone_ || Severity(special) > Severity(status_)) status_ = special;
            autoDone_ = true;
        } else {
            Completed(result, tally, listed);
            if (!note.empty()) port_.WriteError(note);
        }
        // The last line, after every report.
        if (!summary.empty()) port_.WriteSummary(summary);
        Close();
        return;
    }
    std::string text = special == ExitStatus::Success ? result : note;
    // Which folder, and why: the result text alone does not say.
    if (special == ExitStatus::Success && result != kResultOK) text += "\r\n\r\n" + ErrorLine(result, tally);
    if (switches_.list) {
        text += "\r\n\r\nPreview only: nothing was changed. " + Files(lister.acted) +
                " would be acted on";
        if (tally.left > 0) text += ", " + Files(tally.left) + LeftWords(tally.left, true);
        if (tally.unreadable > 0) text += ", " + Unreadable(tally.unreadable, true);
        text += listed ? "; the list is on standard output." : "; the list could not be written.";
    }
    if (special == ExitStatus::Success && !note.empty()) text += "\r\n\r\n" + note;
    if (switches_.log && !listed) text += "\r\n\r\nThe record could not be written to standard output, so the run stopped there.";
    port_.ShowBox(BoxKind::Result, text, actionWord + " Results");
    if (closePending_ && sweeping_ == 0) {
        closePending_ = false;
        Close();
    }
}

bool FormLogic::MayClose() {
    if (sweeping_ > 0) {
        closePending_ = true;
        return false;
    }
    return true;
}

void FormLogic::Completed(const std::string& result, const SweepTally& tally, bool listed) {
    const ExitStatus s = StatusOf(result, tally, listed);
    if (result != kResultOK) {
        port_.WriteError(ErrorLine(result, tally));
    } else if (!listed) {
        port_.WriteError(switches_.log ? kRecordLost : "kolvex: the list could not be written in full to standard output");
    } else if (s == ExitStatus::FilesLeft) {
        // "OK" would hide these from a scheduled job: the status and this line show them.
        std::string line = "kolvex: OK, but ";
        if (tally.left > 0) {
            line += Files(tally.left) + " of the " + std::to_string(tally.selected) + " selected" +
                    (switches_.list ? " would be" : tally.left == 1 ? " was" : " were") +
                    LeftWords(tally.left, switches_.list);
            if (tally.unreadable > 0) line += ", and ";
        }
        if (tally.unreadable > 0) line += Unreadable(tally.unreadable, switches_.list);
        port_.WriteError(line);
    }
    // Of nested runs, the worst outcome counts.
    if (!autoDone_ || Severity(s) > Severity(status_)) status_ = s;
    autoDone_ = true;
}

void FormLogic::Stop(const std::string& why) {
    if (!stopped_) port_.WriteError(why);
    stopped_ = true;
    status_ = ExitStatus::NeedsPerson;
    Close();
}

void FormLogic::Close() {
    if (finished_) return;
    if (sweeping_ > 0) {
        closePending_ = true;
        return;
    }
    finished_ = true;
    port_.CloseForm();
}
