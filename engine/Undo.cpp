#include "Undo.h"

#include <cstring>
#include <map>
#include <unordered_map>

#include "Listing.h"
#include "Walk.h"

namespace {

using Kind = UndoStep::Kind;

std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return fields;
        at = tab + 1;
    }
}

bool Number(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    out = 0;
    for (char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (out > (UINT64_MAX - digit) / 10) return false;
        out = out * 10 + digit;
    }
    return true;
}

bool Id(std::string_view text, os::FileInfo& f) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && Number(text.substr(0, colon), f.dev) && Number(text.substr(colon + 1), f.ino);
}

// "1767225600.000000000", seconds perhaps below zero.
bool Time(std::string_view text, os::Timestamp& t) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    uint64_t sec = 0, nsec = 0;
    if (dot == std::string_view::npos || text.size() - dot != 10 || !Number(text.substr(0, dot), sec) ||
        !Number(text.substr(dot + 1), nsec) || sec > static_cast<uint64_t>(INT64_MAX))
        return false;
    t.sec = negative ? -static_cast<int64_t>(sec) : static_cast<int64_t>(sec);
    t.nsec = static_cast<int32_t>(nsec);
    return true;
}

// The NAME=VALUE fields of a line from `from` on.
std::map<std::string, std::string, std::less<>> Named(const std::vector<std::string_view>& fields, size_t from) {
    std::map<std::string, std::string, std::less<>> named;
    for (size_t i = from; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq != std::string_view::npos) named.emplace(fields[i].substr(0, eq), fields[i].substr(eq + 1));
    }
    return named;
}

// A file's fields: identity, size and modification time.
bool FileFacts(const std::map<std::string, std::string, std::less<>>& named, os::FileInfo& f) {
    const auto id = named.find("id"), size = named.find("size"), mtime = named.find("mtime");
    uint64_t bytes = 0;
    if (id == named.end() || size == named.end() || mtime == named.end()) return false;
    if (!Id(id->second, f) || !Number(size->second, bytes) || bytes > static_cast<uint64_t>(INT64_MAX) ||
        !Time(mtime->second, f.mtime))
        return false;
    f.size = static_cast<int64_t>(bytes);
    f.kind = os::Kind::File;
    return true;
}

bool IsSep(char c) { return std::strchr(os::kSeparators, c) != nullptr; }

// Whether path lies inside root, as the walk writes paths: below it, level by level, with no
// level that leads anywhere else ("", ".", "..").
bool Inside(const std::string& path, const std::string& root, bool folder) {
    if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    std::string rel = path.substr(root.size());
    if (folder) {
        if (rel.empty()) return true;
        if (!IsSep(rel.back())) return false;
        rel.pop_back();
    }
    if (rel.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= rel.size(); ++i) {
        if (i < rel.size() && !IsSep(rel[i])) continue;
        const std::string level = rel.substr(start, i - start);
        if (level.empty() || level == "." || level == "..") return false;
        start = i + 1;
    }
    return true;
}

const char* const kRootNames[] = {"source", "source-path", "source-id", "dest", "dest-path", "dest-id"};

bool RootName(std::string_view name) {
    for (const char* n : kRootNames)
        if (name == n) return true;
    return false;
}

}  // namespace

bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i >= field.size()) return false;
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            if (i + 2 >= field.size()) return false;
            const auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            const int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool ReadRecord(const std::string& text, const std::string& run, UndoPlan& out, std::string& why) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    // The runs: each from its start line to its end line, or to the next start (one killed).
    struct Span {
        size_t start, end;
        bool complete, undo;
    };
    std::vector<Span> runs;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("start\t", 0) == 0) {
            const std::vector<std::string_view> f = Split(lines[i]);
            std::string first = f.size() > 2 ? std::string(f[2]) : std::string();
            for (char& c : first) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            runs.push_back({i, lines.size(), false, first.rfind("/undo:", 0) == 0});
        } else if (lines[i].rfind("end\t", 0) == 0 && !runs.empty() && !runs.back().complete &&
                   runs.back().end == lines.size()) {
            runs.back().end = i;
            runs.back().complete = true;
        }
        if (!runs.empty() && lines[i].rfind("start\t", 0) == 0 && runs.size() >= 2 && runs[runs.size() - 2].end == lines.size())
            runs[runs.size() - 2].end = i;
    }
    const Span* chosen = nullptr;
    for (const Span& s : runs) {
        const std::vector<std::string_view> f = Split(lines[s.start]);
        const bool named = f.size() > 1 && f[1] == run;
        if (run.empty() ? s.complete && !s.undo : named) chosen = &s;
    }
    if (!chosen) {
        why = run.empty() ? "no complete run in it" : "no run started at " + run + " in it";
        return false;
    }
    const std::vector<std::string_view> start = Split(lines[chosen->start]);
    out.started = std::string(start[1]);
    const std::string which = "the run started " + out.started;
    // The roots' fields come last, after the parameters, whose last is always a switch ("/log").
    size_t first = start.size();
    while (first > 2) {
        const size_t eq = start[first - 1].find('=');
        if (eq == std::string_view::npos || !RootName(start[first - 1].substr(0, eq))) break;
        --first;
    }
    const auto roots = Named(start, first);
    const auto field = [&](const char* name, std::string& into) {
        const auto it = roots.find(name);
        return it != roots.end() && Unescape(it->second, into);
    };
    const std::string old =
        which + " was recorded by an earlier version of Kolvex, without what an undo needs; it cannot be taken back";
    if (!field("source", out.source) || !field("source-path", out.sourcePath)) {
        why = old;
        return false;
    }
    std::string id;
    out.haveSourceId = field("source-id", id) && Id(id, out.sourceId);
    if (field("dest", out.dest)) {
        field("dest-path", out.destPath);
        out.haveDestId = field("dest-id", id) && Id(id, out.destId);
    }
    // Roots that are no folders at all, or whose place is told from wherever the undo runs.
    const auto folder = [](const std::string& text) { return !text.empty() && IsSep(text.back()); };
    if (!folder(out.source) || !folder(out.sourcePath) || os::IsRelative(out.sourcePath) ||
        (!out.dest.empty() && (!folder(out.dest) || !folder(out.destPath) || os::IsRelative(out.destPath)))) {
        why = "the start line of " + which + " does not name its folders";
        return false;
    }
    for (size_t i = chosen->start + 1; i < chosen->end; ++i) {
        const std::vector<std::string_view> f = Split(lines[i]);
        static const std::pair<const char*, Kind> kWords[] = {
            {"move", Kind::Move},         {"copy", Kind::Copy},       {"delete", Kind::Delete}, {"trash", Kind::Trash},
            {"replaced", Kind::Replaced}, {"created", Kind::Created}, {"removed", Kind::Removed}};
        const Kind* kind = nullptr;
        for (const auto& [word, k] : kWords)
            if (f[0] == word) kind = &k;
        if (!kind || f.size() < 2) continue;  // what the run left, or did not read
        UndoStep step;
        step.kind = *kind;
        const std::string at = "line " + std::to_string(i + 1) + " of " + which;
        if (!Unescape(f[1], step.path) || step.path.empty()) {
            why = at + " is not a record's line";
            return false;
        }
        const bool twoPaths = step.kind == Kind::Move || step.kind == Kind::Copy;
        if (twoPaths && (f.size() < 3 || !Unescape(f[2], step.target) || step.target.empty())) {
            why = at + " is not a record's line";
            return false;
        }
        const auto named = Named(f, twoPaths ? 3 : 2);
        switch (step.kind) {
        case Kind::Move:
        case Kind::Copy:
        case Kind::Delete: step.haveFacts = FileFacts(named, step.facts); break;
        case Kind::Trash:
        case Kind::Replaced: {
            const auto trashed = named.find("trash");
            step.haveFacts = FileFacts(named, step.facts) && trashed != named.end() &&
                             Unescape(trashed->second, step.trashed) && !step.trashed.empty();
            break;
        }
        case Kind::Created: {
            const auto it = named.find("id");
            step.haveFacts = it != named.end() && Id(it->second, step.facts);
            break;
        }
        case Kind::Removed: {
            const auto idf = named.find("id"), mode = named.find("mode"), owner = named.find("owner"),
                       group = named.find("group");
            uint64_t bits = 0, gid = 0;
            step.haveFacts = idf != named.end() && mode != named.end() && owner != named.end() &&
                             group != named.end() && Id(idf->second, step.facts) &&
                             mode->second.find_first_not_of("01234567") == std::string::npos &&
                             !mode->second.empty() && mode->second.size() <= 6 &&
                             os::ParseOwner(owner->second, step.facts.owner) && Number(group->second, gid) &&
                             gid <= UINT32_MAX;
            if (step.haveFacts) {
                for (char c : mode->second) bits = bits * 8 + static_cast<uint64_t>(c - '0');
                step.facts.mode = static_cast<uint32_t>(bits & 07777);
                step.facts.group = static_cast<uint32_t>(gid);
                step.facts.kind = os::Kind::Folder;
            }
            break;
        }
        }
        // A plain delete is told as what it is; everything else must say what the undo checks.
        if (!step.haveFacts && step.kind != Kind::Delete && step.kind != Kind::Created) {
            why = old;
            return false;
        }
        // The record is input: nothing it names may lie outside the run's roots. A destination
        // root that the run made may have been made with levels above it.
        bool inside = false;
        switch (step.kind) {
        case Kind::Move:
        case Kind::Copy: inside = Inside(step.path, out.source, false) && Inside(step.target, out.dest, false); break;
        case Kind::Delete:
        case Kind::Trash: inside = Inside(step.path, out.source, false); break;
        case Kind::Replaced: inside = Inside(step.path, out.dest, false); break;
        case Kind::Removed: inside = step.path != out.source && Inside(step.path, out.source, true); break;
        case Kind::Created:
            inside = !out.dest.empty() && IsSep(step.path.back()) &&
                     (Inside(step.path, out.dest, true) || out.dest.compare(0, step.path.size(), step.path) == 0);
            break;
        }
        if (!inside) {
            why = at + " names " + EscapeName(step.path) + ", outside the run's folders";
            return false;
        }
        out.steps.push_back(std::move(step));
    }
    return true;
}

namespace {

// The same file as the record names: identity, size and modification time.
bool AsRecorded(const os::FileInfo& now, const os::FileInfo& expected) {
    return now.SameFile(expected) && now.size == expected.size && now.mtime.sec == expected.mtime.sec &&
           now.mtime.nsec == expected.mtime.nsec;
}

// What a copy back across file systems keeps of the file: its size and time, not its identity.
bool SameData(const os::FileInfo& now, const os::FileInfo& expected) {
    return now.kind == os::Kind::File && now.size == expected.size && now.mtime.sec == expected.mtime.sec &&
           now.mtime.nsec == expected.mtime.nsec;
}

// One batch of copies back: no file leaves its place in the destination before its copy back is
// on stable storage.
constexpr size_t kBatch = 256;

class Undoer {
public:
    Undoer(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events)
        : job_(job), plan_(*job.undo), window_(window), tally_(tally), events_(events), preview_(job.preview) {}

    SweepOutcome Run() {
        if (!OpenRoots()) return outcome_;
        const std::vector<UndoStep>& steps = plan_.steps;
        // Folders /rmdirs removed come back first, outermost first (the record has them innermost
        // first), then the files newest first, then the folders the run made, deepest first.
        for (size_t i = steps.size(); i-- > 0 && !stopped_;)
            if (steps[i].kind == Kind::Removed) MakeAgain(steps[i]);
        for (size_t i = steps.size(); i-- > 0 && !stopped_;) {
            const UndoStep& s = steps[i];
            if (s.kind == Kind::Removed || s.kind == Kind::Created) continue;
            ++tally_.selected;
            ++tally_.looked;
            if (s.kind == Kind::Move) {
                MoveBack(s);
            } else {
                Flush();
                if (s.kind == Kind::Copy) RemoveCopy(s);
                if (s.kind == Kind::Delete) Left(s.path, Reason::NotUndoable);
                if (s.kind == Kind::Trash) PutBack(s, false);
                if (s.kind == Kind::Replaced) PutBack(s, true);
            }
            window_.FlipBusy();
            window_.ProcessMessages();
        }
        Flush();
        for (size_t i = steps.size(); i-- > 0 && !stopped_;)
            if (steps[i].kind == Kind::Created) RemoveMade(steps[i]);
        return outcome_;
    }

private:
    // Where a path of the record is: its root, its folder below the root, its name.
    struct Place {
        bool dest = false;
        std::string folderText;  // as the record names the folder, with its separator
        std::string rel;         // the folder below its root, with its separator ("" for the root)
        std::string name;
    };
    Place Locate(bool dest, const std::string& path) const {
        Place p;
        p.dest = dest;
        const std::string& root = dest ? plan_.dest : plan_.source;
        size_t end = path.size();
        if (end > root.size() && IsSep(path[end - 1])) --end;
        size_t cut = end;
        while (cut > root.size() && !IsSep(path[cut - 1])) --cut;
        p.folderText = path.substr(0, cut);
        p.rel = path.substr(root.size(), cut - root.size());
        p.name = path.substr(cut, end - cut);
        return p;
    }

    bool OpenRoots() {
        auto open = [&](const std::string& path, const os::FileInfo& id, bool haveId, os::Dir& into, os::Error& err,
                        std::string& why) {
            into = os::OpenRoot(path, &err, &why);
            os::FileInfo now;
            if (into.IsOpen() && haveId && (!into.Info(now, &err) || !now.SameFile(id))) {
                into = os::Dir();
                why = "not the folder the run swept";
                err = {};
            }
            return into.IsOpen();
        };
        os::Error err;
        std::string why;
        if (!open(plan_.sourcePath, plan_.sourceId, plan_.haveSourceId, source_, err, why)) {
            outcome_ = SweepOutcome::NoDirectory;
            tally_.failedPath = plan_.sourcePath;
            tally_.failedWhy = why.empty() ? os::ErrorText(err) : why;
            return false;
        }
        if (plan_.dest.empty()) return true;
        why.clear();
        // A destination that is not there has nothing of the run in it; one that is another
        // folder than the run's is not touched at all.
        if (!open(plan_.destPath, plan_.destId, plan_.haveDestId, dest_, err, why) && !why.empty()) {
            outcome_ = SweepOutcome::NoDestination;
            tally_.failedPath = plan_.destPath;
            tally_.failedWhy = why;
            return false;
        }
        return true;
    }

    // The folder of a place, opened level by level below its root, each level a folder or a link
    // no one else could have made, as the walk takes them; the last one is kept for the next.
    const os::Dir* Folder(const Place& p) {
        Cache& c = p.dest ? destCache_ : sourceCache_;
        if (c.dir.IsOpen() && c.rel == p.rel) return &c.dir;
        const os::Dir& root = p.dest ? dest_ : source_;
        if (!root.IsOpen()) return nullptr;
        os::Dir at = root.Listable(nullptr);
        size_t start = 0;
        for (size_t i = 0; i < p.rel.size() && at.IsOpen(); ++i) {
            if (!IsSep(p.rel[i])) continue;
            at = at.OpenThroughLink(p.rel.substr(start, i - start).c_str(), nullptr, nullptr);
            start = i + 1;
        }
        if (!at.IsOpen()) return nullptr;
        c.rel = p.rel;
        c.dir = std::move(at);
        return &c.dir;
    }
    void Forget() {
        sourceCache_.dir = os::Dir();
        destCache_.dir = os::Dir();
    }

    bool Emit(Event& e) {
        e.preview = preview_;
        if (!events_) return true;
        if (!events_->Deliver(e)) stopped_ = true;
        return !stopped_;
    }
    void Left(const std::string& path, Reason reason, os::Error err = {}, const char* note = nullptr) {
        ++tally_.left;
        const Place p = Locate(false, path);
        Event e;
        e.kind = EventKind::Left;
        e.action = SweepAction::Restore;
        const std::string folder = path.substr(0, path.size() - p.name.size());
        e.folder = folder;
        e.name = p.name;
        e.reason = reason;
        e.error = err;
        e.note = note;
        Emit(e);
    }
    void Done(SweepAction action, const Place& at, const os::FileInfo* facts, const Place* to = nullptr,
              std::string_view trashed = {}) {
        ++tally_.acted;
        Event e;
        e.kind = EventKind::Acted;
        e.action = action;
        e.folder = at.folderText;
        e.name = at.name;
        if (to) e.toFolder = to->folderText;
        e.facts = facts;
        e.trashed = trashed;
        Emit(e);
    }
    void FolderDone(EventKind kind, const std::string& folder, const os::FileInfo* facts = nullptr) {
        Event e;
        e.kind = kind;
        e.folder = folder;
        e.facts = facts;
        Emit(e);
    }
    Reason Why(os::Error err) const {
        if (os::IsAlreadyThere(err)) return Reason::TargetExists;
        if (os::IsSourceChanged(err)) return Reason::ChangedSinceRun;
        if (os::IsInUse(err)) return Reason::InUse;
        if (os::IsNotFound(err)) return Reason::Gone;
        return Reason::UndoFailed;
    }

    // A move: the file goes back to its source place if the destination's file is still the one
    // moved, and nothing stands in its place.
    void MoveBack(const UndoStep& s) {
        const Place to = Locate(false, s.path), from = Locate(true, s.target);
        const os::Dir* there = Folder(from);
        os::FileInfo moved, back;
        if (!there || !there->InfoAt(from.name.c_str(), false, moved, nullptr)) {
            // Back already, by an undo stopped after it: then the source has the file.
            const os::Dir* home = Folder(to);
            if (home && home->InfoAt(to.name.c_str(), false, back, nullptr) &&
                (AsRecorded(back, s.facts) || SameData(back, s.facts)))
                return Done(SweepAction::Move, from, &back, &to);
            return Left(s.target, Reason::Gone);
        }
        if (!AsRecorded(moved, s.facts)) return Left(s.target, Reason::ChangedSinceRun);
        // Folders of the destination and of the source are cached one each: the source's folder
        // is opened after the destination's is used.
        os::Dir fromDir = there->Listable(nullptr);
        const os::Dir* home = Folder(to);
        if (!home || !fromDir.IsOpen()) return Left(s.target, Reason::NotMade, {}, "its folder is gone");
        if (home->InfoAt(to.name.c_str(), false, back, nullptr)) {
            // A move stopped between its link and the removal of the old name: the same file.
            if (back.SameFile(moved)) {
                if (preview_) return Done(SweepAction::Move, from, &moved, &to);
                os::FileInfo writable = moved;
                writable.mode |= 0200;
                const os::Error err = os::DeleteFile(fromDir, from.name.c_str(), writable);
                return !err ? Done(SweepAction::Move, from, &back, &to) : Left(s.target, Why(err), err);
            }
            // Copied back across file systems by an undo stopped before the batch was flushed.
            os::Error err;
            if (SameData(back, moved) && os::SameContents(*home, to.name.c_str(), fromDir, from.name.c_str(), &err)) {
                if (preview_) return Done(SweepAction::Move, from, &moved, &to);
                return Queue(s, std::move(fromDir), from, to, moved, back);
            }
            return Left(s.target, Reason::TargetExists);
        }
        if (preview_) return Done(SweepAction::Move, from, &moved, &to);
        os::Error err = os::MoveFile(fromDir, from.name.c_str(), moved, *home, false);
        if (!err) return Done(SweepAction::Move, from, &moved, &to);
        if (!os::IsCrossDevice(err)) return Left(s.target, Why(err), err);
        // Across file systems: copied back, names of one file as links of one copy, and the
        // destination's file removed once the batch is durable.
        os::FileInfo made;
        const auto first = firstCopies_.find(IdOf(moved));
        if (first != firstCopies_.end()) {
            const Place& at = first->second.place;
            const os::Dir* firstDir = Folder(at);
            if (firstDir) {
                os::Dir keep = firstDir->Listable(nullptr);
                home = Folder(to);
                if (home && keep.IsOpen() &&
                    !os::LinkFile(keep, at.name.c_str(), first->second.made, *home, to.name.c_str(), moved, false))
                    return Queue(s, std::move(fromDir), from, to, moved, first->second.made);
            }
            home = Folder(to);
            if (!home) return Left(s.target, Reason::NotMade, {}, "its folder is gone");
        }
        err = os::CopyFile(fromDir, from.name.c_str(), moved, *home, os::Keep::Move, nullptr, &made, false);
        if (err) return Left(s.target, Why(err), err);
        if (moved.links >= 2) firstCopies_.emplace(IdOf(moved), FirstBack{to, made});
        Queue(s, std::move(fromDir), from, to, moved, made);
    }

    struct Pending {
        const UndoStep* step;
        os::Dir from;
        Place at, to;
        os::FileInfo moved, made;
    };
    void Queue(const UndoStep& s, os::Dir from, const Place& at, const Place& to, const os::FileInfo& moved,
               const os::FileInfo& made) {
        pending_.push_back({&s, std::move(from), at, to, moved, made});
        if (pending_.size() >= kBatch) Flush();
    }
    void Flush() {
        if (pending_.empty()) return;
        const os::Error synced = source_.SyncFileSystem();
        for (Pending& p : pending_) {
            if (stopped_) break;
            os::Error err = synced;
            // Each name of a file with several that goes moves the others' change time.
            const auto changed = ctimes_.find(IdOf(p.moved));
            if (changed != ctimes_.end()) p.moved.ctime = changed->second;
            os::FileInfo after;
            if (!err) err = os::DeleteCopied(p.from, p.at.name.c_str(), p.moved, &after);
            if (!err && p.moved.links >= 2) ctimes_[IdOf(p.moved)] = after.ctime;
            if (!err) {
                Done(SweepAction::Move, p.at, &p.made, &p.to);
                continue;
            }
            // Changed since it was copied back: the copy back goes again, the file stays.
            if (const os::Dir* home = Folder(p.to)) {
                os::FileInfo back;
                if (home->InfoAt(p.to.name.c_str(), false, back, nullptr) && back.SameFile(p.made)) {
                    back.mode |= 0200;
                    os::DeleteFile(*home, p.to.name.c_str(), back);
                }
            }
            Left(p.step->target, Why(err), err);
        }
        pending_.clear();
    }

    // A copy: removed if it is still the one made (to the trash with /trash).
    void RemoveCopy(const UndoStep& s) {
        const Place at = Locate(true, s.target);
        const os::Dir* folder = Folder(at);
        os::FileInfo copy;
        if (!folder || !folder->InfoAt(at.name.c_str(), false, copy, nullptr))
            return Done(job_.trash ? SweepAction::Trash : SweepAction::Delete, at, nullptr);  // gone already
        if (!AsRecorded(copy, s.facts)) return Left(s.target, Reason::ChangedSinceRun);
        if (preview_) return Done(job_.trash ? SweepAction::Trash : SweepAction::Delete, at, &copy);
        // The run's own copy goes even when its source's write protection came along with it.
        os::FileInfo writable = copy;
        writable.mode |= 0200;
        if (!job_.trash) {
            const os::Error err = os::DeleteFile(*folder, at.name.c_str(), writable);
            return !err ? Done(SweepAction::Delete, at, &copy) : Left(s.target, Why(err), err);
        }
        os::Trash trash;
        std::string why, trashed;
        os::Error err = os::FindTrash(*folder, true, trash, &why);
        const std::string path = plan_.destPath + at.rel + at.name;
        if (!err) err = os::TrashFile(*folder, at.name.c_str(), copy, path, trash, trashed);
        if (err) return Left(s.target, os::IsNoTrash(err) ? Reason::NoTrash : Why(err), err);
        Done(SweepAction::Trash, at, &copy, nullptr, trashed);
    }

    // A trashed file, or a target the run trashed before it replaced it, comes back from the
    // trash (on Windows the user restores it from the Recycle Bin).
    void PutBack(const UndoStep& s, bool dest) {
        const Place at = Locate(dest, s.path);
        const os::Dir* folder = Folder(at);
        if (!folder) return Left(s.path, Reason::NotMade, {}, "its folder is gone");
        os::FileInfo there;
        const bool taken = folder->InfoAt(at.name.c_str(), false, there, nullptr);
        if (preview_) {
            if (taken && !AsRecorded(there, s.facts)) return Left(s.path, Reason::TargetExists);
            return Done(SweepAction::Restore, at, &s.facts, nullptr, s.trashed);
        }
        const os::Error err = os::RestoreTrashed(s.trashed, s.facts, *folder, at.name.c_str());
        if (!err) return Done(SweepAction::Restore, at, &s.facts, nullptr, s.trashed);
        if (os::IsByHand(err)) return Left(s.path, Reason::ByHand, err, s.trashed.c_str());
        Left(s.path, Why(err), err);
    }

    // A folder /rmdirs removed is made again with its mode and owner.
    void MakeAgain(const UndoStep& s) {
        const Place p = Locate(false, s.path);
        Place parent;
        parent.rel = p.rel;
        const os::Dir* folder = Folder(parent);
        if (!folder) return;
        os::FileInfo there;
        if (folder->InfoAt(p.name.c_str(), false, there, nullptr)) {
            if (there.kind == os::Kind::Folder) return FolderDone(EventKind::Created, s.path, &there);
            Event e;
            e.kind = EventKind::Skipped;
            e.folder = s.path;
            e.reason = Reason::TargetExists;
            Emit(e);
            return;
        }
        if (preview_) return FolderDone(EventKind::Created, s.path);
        os::Error err;
        os::Dir made = folder->MakeChildAs(p.name.c_str(), s.facts.mode, s.facts.owner, s.facts.group, &err);
        os::FileInfo info;
        if (made.IsOpen() && made.Info(info, nullptr)) FolderDone(EventKind::Created, s.path, &info);
        Forget();
    }

    // A folder the run made goes when it is empty and still the folder made.
    void RemoveMade(const UndoStep& s) {
        const std::string& folder = s.path;
        os::Dir parent;
        const os::Dir* at = nullptr;
        std::string name;
        if (folder.size() > plan_.dest.size()) {
            const Place p = Locate(true, folder);
            Place up;
            up.dest = true;
            up.rel = p.rel;
            at = Folder(up);
            name = p.name;
        } else {
            // The destination root, or a level above it: from its absolute path, as a root.
            // As many levels up from the destination's path as the record's text is above it.
            std::string path = plan_.destPath;
            for (size_t i = folder.size(); i < plan_.dest.size(); ++i) {
                if (!IsSep(plan_.dest[i]) || path.size() < 2) continue;
                path.pop_back();
                while (!path.empty() && !IsSep(path.back())) path.pop_back();
            }
            if (path.size() < 2) return;
            path.pop_back();
            const size_t cut = path.find_last_of(os::kSeparators);
            if (cut == std::string::npos) return;
            name = path.substr(cut + 1);
            parent = os::OpenRoot(path.substr(0, cut + 1), nullptr, nullptr);
            at = parent.IsOpen() ? &parent : nullptr;
            Forget();
        }
        if (!at || name.empty()) return;
        os::FileInfo there;
        if (!at->InfoAt(name.c_str(), false, there, nullptr)) return FolderDone(EventKind::Removed, folder);
        if (there.kind != os::Kind::Folder) return;
        if (s.haveFacts ? !there.SameFile(s.facts) : !os::IsRunner(there.owner)) return;
        if (preview_) return FolderDone(EventKind::Removed, folder);
        if (!at->RemoveChild(name.c_str(), there)) {
            ++tally_.removed;
            FolderDone(EventKind::Removed, folder);
        }
    }

    struct Cache {
        std::string rel;
        os::Dir dir;
    };
    struct FirstBack {
        Place place;
        os::FileInfo made;
    };

    const SweepJob& job_;
    const UndoPlan& plan_;
    SweepWindow& window_;
    SweepTally& tally_;
    RunEvents* events_;
    const bool preview_;
    bool stopped_ = false;
    SweepOutcome outcome_ = SweepOutcome::OK;
    os::Dir source_, dest_;
    Cache sourceCache_, destCache_;
    std::vector<Pending> pending_;
    std::unordered_map<FolderId, FirstBack, FolderIdHash> firstCopies_;
    std::unordered_map<FolderId, os::Timestamp, FolderIdHash> ctimes_;
};

}  // namespace

SweepOutcome Undo(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events) {
    Undoer undo(job, window, tally, events);
    return undo.Run();
}
