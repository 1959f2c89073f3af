// What both OS layers share: the rules for what is already there, kept out of the platform
// files so that the copy, the move, the deletion and the preview cannot drift apart; the walk
// that opens a path one level at a time; and the test seam's hook.
#include <deque>
#include <iterator>
#include <limits>

#include "os.h"

namespace os {

Refusal TargetRule(const FileInfo& there, const FileInfo& src) {
    if (there.kind == Kind::Folder) return Refusal::Folder;
    if (there.SameFile(src)) return Refusal::Itself;
    if (there.owner != src.owner && !OwnsCopies(there.owner)) return Refusal::OtherUser;
    // A link in the way is replaced, not written through, so its target's rights do not count.
    if (there.kind != Kind::Link && (there.WriteProtected() || there.Hidden())) return Refusal::Protected;
    return Refusal::None;
}

Error RefusalError(Refusal r) {
    switch (r) {
    case Refusal::None: return {};
    case Refusal::Folder: return kTargetFolder;
    case Refusal::Itself: return kTargetItself;
    case Refusal::Protected: return kTargetProtected;
    case Refusal::OtherUser: return kTargetOtherUser;
    }
    return kTargetProtected;
}

namespace {

// Each condition's text, in the order of Condition: what records and messages show for it.
constexpr const char* kConditionTexts[] = {
    "Unknown condition",
    "Changed while it was read",            // SourceChanged
    "In use",                               // InUse
    "A folder is in the way",               // TargetFolder
    "The target is the file itself",        // TargetItself
    "The target is write-protected",        // TargetProtected
    "The target belongs to another user",   // TargetOtherUser
    "Not followed",                         // NotFollowed
    "No trash on its file system",          // NoTrash
    "To be restored from the Recycle Bin",  // ByHand
};

}  // namespace

const char* ConditionText(Condition c) {
    const auto i = static_cast<size_t>(c);
    return i < std::size(kConditionTexts) ? kConditionTexts[i] : kConditionTexts[0];
}

bool MayDelete(const FileInfo& info) { return info.kind == Kind::Link || !info.WriteProtected(); }

std::string OwnerText(Owner o) { return std::to_string(o.id); }

bool ParseOwner(std::string_view text, Owner& out) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    uint64_t id = 0;
    for (char c : text) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (id > (UINT64_MAX - digit) / 10) return false;
        id = id * 10 + digit;
    }
    out.id = id;
    return true;
}

bool StepAllowed(Owner from, Owner to) { return IsTrusted(from) || from == to; }

Entering FolderRule(LinkKind kind, bool ownerTrusted, bool alreadySwept) {
    // Whoever may write somewhere in the tree may plant a link there, and a junction needs no
    // privilege at all, nor does a junction that points to a volume as a mount point does: so
    // no kind of link is followed on its kind's word, only on its owner's.
    if (kind != LinkKind::None && !ownerTrusted) return Entering::NotFollowed;
    return alreadySwept ? Entering::AlreadySwept : Entering::Enter;
}

namespace {

// How a walk judges its steps: the roots by StepAllowed at every step, as a path anyone on the
// way could have steered; below the roots, where the tree's own folders are not in doubt, only
// the links, each by its owner.
enum class Judge : uint8_t { Steps, Links };

// More links than this in one path is a loop, or someone's way of making the walk go round.
constexpr int kMaxLinks = 40;

struct PathWalk {
    Judge judge = Judge::Steps;
    Dir at;                        // the folder reached, opened to pass through
    FileInfo atInfo;               // its facts
    std::string shown;             // its path as the walk reached it, for messages and records
    std::deque<std::string> rest;  // the levels still to take
    std::string given;             // the path as it was given
    int links = 0;
};

bool IsSeparator(char c) {
    for (const char* s = kSeparators; *s; ++s)
        if (*s == c) return true;
    return false;
}

// Puts the levels of text, from `from` on, in front of the levels still to take.
void PushLevels(std::deque<std::string>& rest, const std::string& text, size_t from) {
    std::deque<std::string> levels;
    std::string level;
    for (size_t i = from; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            if (!level.empty() && level != ".") levels.push_back(level);
            level.clear();
        } else {
            level += text[i];
        }
    }
    rest.insert(rest.begin(), levels.begin(), levels.end());
}

std::string Trimmed(std::string path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    return path;
}

// Why a step was not taken ("a link owned by kvmallory, not followed"), naming where it was
// unless that is the path itself.
Error Refuse(const PathWalk& w, const std::string& what, const std::string& where, const char* ending,
             std::string* why) {
    if (why) {
        *why = what;
        if (Trimmed(where) != Trimmed(w.given)) *why += " at " + Trimmed(where);
        *why += ending;
    }
    return kNotFollowed;
}

Error RefuseLink(const PathWalk& w, Owner o, const std::string& where, std::string* why) {
    return Refuse(w, "a link owned by " + OwnerName(o), where, ", not followed", why);
}

bool Begin(PathWalk& w, const std::string& path, Judge judge, Error* err) {
    w.judge = judge;
    w.given = path;
    size_t rest = 0;
    w.at = PathStart(path, rest, err);
    if (!w.at.IsOpen() || !w.at.Info(w.atInfo, err)) return false;
    w.shown = path.substr(0, rest);
    PushLevels(w.rest, path, rest);
    return true;
}

// Takes the walk's levels one by one until none are left (0), or until one cannot be taken:
// kNotFollowed for a step the judge refuses, otherwise the system's reason, with the level
// that could not be taken left first in w.rest when it is simply not there.
Error Take(PathWalk& w, std::string* why) {
    while (!w.rest.empty()) {
        const std::string name = w.rest.front();
        w.rest.pop_front();
        const std::string shown = w.shown + name + kSep;
        Error err;
        Dir next = w.at.PassChild(name.c_str(), &err);
        if (next.IsOpen()) {
            FileInfo info;
            if (!next.Info(info, &err)) return err;
            if (w.judge == Judge::Steps && !StepAllowed(w.atInfo.owner, info.owner)) {
                const std::string what = "a folder owned by " + OwnerName(info.owner) + " in one owned by " +
                                         OwnerName(w.atInfo.owner);
                return Refuse(w, what, shown, ", not entered", why);
            }
            w.at = std::move(next);
            w.atInfo = info;
            w.shown = shown;
            continue;
        }
        std::string target;
        FileInfo link;
        if (name == ".." || !w.at.ReadLink(name.c_str(), target, link, nullptr)) {
            w.rest.push_front(name);
            return err;
        }
        // A link is two steps: to the link itself from its folder, then from the link to where
        // its text starts.
        if (w.judge == Judge::Steps ? !StepAllowed(w.atInfo.owner, link.owner) : !IsTrusted(link.owner))
            return RefuseLink(w, link.owner, shown, why);
        if (++w.links > kMaxLinks) return Refuse(w, "a chain of more than 40 links", shown, ", not followed", why);
        if (IsRelative(target)) {
            if (w.judge == Judge::Steps && !StepAllowed(link.owner, w.atInfo.owner))
                return RefuseLink(w, link.owner, shown, why);
            PushLevels(w.rest, target, 0);
            continue;
        }
        size_t rest = 0;
        Dir start = PathStart(target, rest, &err);
        FileInfo startInfo;
        if (!start.IsOpen() || !start.Info(startInfo, &err)) return err;
        if (w.judge == Judge::Steps && !StepAllowed(link.owner, startInfo.owner))
            return RefuseLink(w, link.owner, shown, why);
        w.at = std::move(start);
        w.atInfo = startInfo;
        w.shown = target.substr(0, rest);
        PushLevels(w.rest, target, rest);
    }
    return {};
}

Dir Reached(const PathWalk& w, Error* err) { return w.at.Listable(err); }

// A destination root that someone other than the runner, root or the source's owner made is
// theirs: what goes into it would be theirs to read, rename or remove.
Error Usable(const PathWalk& w, const Dir& like, std::string* why) {
    FileInfo source;
    if (IsTrusted(w.atInfo.owner) || (like.Info(source, nullptr) && source.owner == w.atInfo.owner)) return {};
    if (why) *why = "a folder owned by " + OwnerName(w.atInfo.owner) + ", not used";
    return kNotFollowed;
}

}  // namespace

Dir OpenRoot(const std::string& path, Error* err, std::string* why) {
    PathWalk w;
    if (!Begin(w, path, Judge::Steps, err)) return Dir();
    if (Error e = Take(w, why)) {
        if (err) *err = e;
        return Dir();
    }
    return Reached(w, err);
}

Dir Dir::OpenThroughLink(const char* name, Error* err, std::string* why) const {
    PathWalk w;
    w.judge = Judge::Links;
    w.given = name;
    w.at = PassChild(".", err);
    if (!w.at.IsOpen() || !w.at.Info(w.atInfo, err)) return Dir();
    w.rest.push_back(name);
    if (Error e = Take(w, why)) {
        if (err) *err = e;
        return Dir();
    }
    return Reached(w, err);
}

Dir MakeRoot(const std::string& path, const Dir& like, Keep keep, Error* err, std::string* why,
             std::vector<std::string>* made) {
    PathWalk w;
    if (!Begin(w, path, Judge::Steps, err)) return Dir();
    Error e = Take(w, why);
    // Each level that is not there is made where the walk stands, then taken like any other,
    // so that a folder someone made first, or put in place of ours, is judged as theirs. A few
    // rounds of that are someone at work against us: then the root cannot be made.
    for (int round = 0; e && e != kNotFollowed && IsNotFound(e) && !w.rest.empty() && round < 64; ++round) {
        const std::string name = w.rest.front();
        if (name == "..") break;
        const bool last = w.rest.size() == 1;
        if (last) {
            // Made in the folder opened for listing where we may: that is where a default ACL
            // is read from.
            Dir listable = w.at.Listable(nullptr);
            Dir root = (listable.IsOpen() ? listable : w.at).MakeChildLike(name.c_str(), like, keep, &e, true);
            if (root.IsOpen()) {
                if (made) made->push_back(w.shown + name + kSep);
                if (err) *err = {};
                return root;
            }
        } else {
            e = w.at.MakeChild(name.c_str());
            if (!e) {
                Dir next = w.at.PassChild(name.c_str(), &e);
                FileInfo info;
                if (!next.IsOpen() || !next.Info(info, &e)) break;
                if (!IsRunner(info.owner)) {
                    e = Refuse(w, "a folder owned by " + OwnerName(info.owner) + " in place of the one made",
                               w.shown + name + kSep, ", not used", why);
                    break;
                }
                if (made) made->push_back(w.shown + name + kSep);
                w.rest.pop_front();
                w.at = std::move(next);
                w.atInfo = info;
                w.shown += name + kSep;
                e = Take(w, why);
                continue;
            }
        }
        if (!IsAlreadyThere(e)) break;
        e = Take(w, why);  // someone made it first: judged as it is
    }
    if (!e) e = Usable(w, like, why);
    if (e) {
        if (err) *err = e;
        return Dir();
    }
    return Reached(w, err);
}

Error ProbeRoot(const std::string& path, const Dir& like, bool& wouldMake, std::string* why) {
    wouldMake = false;
    PathWalk w;
    Error e;
    if (!Begin(w, path, Judge::Steps, &e)) return e;
    e = Take(w, why);
    if (!e) return Usable(w, like, why);
    if (e == kNotFollowed || !IsNotFound(e) || w.rest.empty()) return e;
    for (const std::string& level : w.rest)
        if (level == "..") return e;
    // The first missing level's parent is a folder: the rest can be made in it.
    wouldMake = true;
    return {};
}

namespace {
testing::FaultHook g_hook = nullptr;
}  // namespace

void testing::SetFaultHook(FaultHook hook) { g_hook = hook; }

testing::Fault testing::Asked(Call call) { return g_hook ? g_hook(call) : Fault::None; }

FileTime ToFileTime(Timestamp t) {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01. Times beyond what a file time
    // holds (a tmpfs file can be dated in the year 30828 and later) stay at its ends, so a far
    // future is later than any cutoff, not wrapped round into the past.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kOffset = INT64_C(11644473600);
    if (t.sec > kMax / 10000000 - kOffset) return kMax;
    if (t.sec < kMin / 10000000 - kOffset + 1) return kMin;
    return (t.sec + kOffset) * 10000000 + t.nsec / 100;
}

std::vector<std::string> SplitCommandLine(std::string_view Line) {
    Line = Line.substr(0, Line.find('\0'));
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        for (;;) {
            while (i < Line.size() && blank(Line[i])) ++i;
            if (Line.substr(i, 2) != "\"\"") break;
            i += 2;
        }
        std::string word;
        while (i < Line.size() && !blank(Line[i])) {
            if (Line[i] != '"') {
                word += Line[i++];
                continue;
            }
            const size_t close = Line.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? Line.size() : close;
            word.append(Line.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? end : end + 1;
        }
        // Only the end of the line gives an empty word: a quoted run is never empty there.
        if (word.empty()) {
            if (words.empty()) words.emplace_back();
            return words;
        }
        words.push_back(std::move(word));
    }
}

}  // namespace os
