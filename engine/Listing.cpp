/*
 * Turns a run's events into text lines and hands them to a LineOutput. EscapeName sits under every
 * name field, and EventLine and ActionLine build the event lines both sinks share. ListSink writes
 * only what the run would make, act on or remove, and flushes at the end. RecordSink writes a
 * start line, every event at once, and an end line with counts. Both write nothing more after the
 * first lost line.
 */
#include "Listing.h"

#include <cstdio>

#include "Run.h"

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t len;
    // Narrower second-byte ranges shut out overlong forms after E0 and F0, surrogates (D800 to
    // DFFF) after ED, and code points past 10FFFF after F4; lead bytes C0, C1 and F5 to FF fall to
    // the last branch.
    unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name counts as none, so its lead byte is escaped alone.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

void AppendHex(std::string& out, unsigned char b) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}

}  // namespace

std::string EscapeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80) {
            const size_t len = Utf8Length(name, i);
            // U+0080 to U+009F are control characters too: some terminals act on them.
            if (len == 0 || (b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
                // Of an invalid sequence only the lead byte is escaped, and the scan goes on at
                // the next byte, so a valid sequence right after it is still kept: E2 41 gives
                // \xe2 and then A.
                const size_t bytes = len == 0 ? 1 : len;
                for (size_t k = 0; k < bytes; ++k) AppendHex(out, static_cast<unsigned char>(name[i + k]));
                i += bytes;
            } else {
                out.append(name, i, len);
                i += len;
            }
            continue;
        }
        switch (b) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (b < 0x20 || b == 0x7F)
                AppendHex(out, b);
            else
                out += static_cast<char>(b);
        }
        ++i;
    }
    return out;
}

std::string ActionLine(std::string_view action, std::string_view source, std::string_view target) {
    // The source is escaped inside EventLine and the target here; an empty target, as a delete
    // has, leaves a line of two fields.
    return EventLine(action, source, target.empty() ? std::string() : EscapeName(target));
}

std::string SizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Bytes show whole, larger units with one decimal: 1536 is divided once to 1.5, giving "1.5
    // KiB", and 12 gives "12 B". Nothing goes past PiB, however large.
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string CreateLine(std::string_view folder) { return "would create\t" + EscapeName(folder); }

std::string EventLine(std::string_view kind, std::string_view name, std::string_view reason) {
    std::string line(kind);
    line += '\t';
    line += EscapeName(name);
    if (!reason.empty()) {
        line += '\t';
        line += reason;
    }
    return line;
}

std::string StartLine(std::string_view time, const std::vector<std::string>& params) {
    std::string line = "start\t";
    line += time;
    for (const std::string& p : params) {
        line += '\t';
        line += EscapeName(p);
    }
    return line;
}

std::string FileFields(const os::FileInfo& f) {
    char mtime[48];
    // Nanoseconds are padded to nine digits so the part after the dot reads as a decimal fraction:
    // sec 10 and nsec 5 give "10.000000005".
    std::snprintf(mtime, sizeof mtime, "%lld.%09d", static_cast<long long>(f.mtime.sec), static_cast<int>(f.mtime.nsec));
    return "\tid=" + std::to_string(f.dev) + ":" + std::to_string(f.ino) + "\tsize=" + std::to_string(f.size) +
           "\tmtime=" + mtime;
}

namespace {

std::string IdField(const os::FileInfo& f) { return "\tid=" + std::to_string(f.dev) + ":" + std::to_string(f.ino); }

// A removed folder's, so that an undo makes it again as it was.
std::string FolderFields(const os::FileInfo& f) {
    char mode[16];
    // Permission bits with setuid, setgid and sticky, as four octal digits: mode 040755 gives
    // "0755".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(f.mode & 07777));
    return IdField(f) + "\tmode=" + mode + "\towner=" + os::OwnerText(f.owner) + "\tgroup=" + std::to_string(f.group);
}

// What an action line adds for its undo: where the file is now, and its name in the trash.
std::string UndoFields(const Event& e) {
    std::string fields;
    // The facts after the action are preferred, so the fields tell where the file is now; with
    // neither, only a trash name, if any, is added.
    if (const os::FileInfo* f = e.result ? e.result : e.facts) fields = FileFields(*f);
    if (!e.trashed.empty()) fields += "\ttrash=" + EscapeName(e.trashed);
    return fields;
}

// The roots as the start line names them: the texts the lines begin with, where they are and
// what they are, so that an undo finds them from anywhere and knows them again.
std::string RootFields(const char* which, const std::string& text, const RunStart::Root& root) {
    if (text.empty()) return {};
    std::string fields = std::string("\t") + which + "=" + EscapeName(text);
    // The path is added only when known and the id only when the root was opened; a root with
    // empty text adds nothing at all.
    if (!root.path.empty()) fields += std::string("\t") + which + "-path=" + EscapeName(root.path);
    if (root.opened)
        fields += std::string("\t") + which + "-id=" + std::to_string(root.id.dev) + ":" + std::to_string(root.id.ino);
    return fields;
}

}  // namespace

std::string EndLine(std::string_view result, int status, uint64_t acted, uint64_t left, const EndCounts& more) {
    std::string line = "end\t";
    line += result;
    // These three counts always come first and in this order, so a script reading by position
    // finds them; the NAME=N counts follow.
    for (uint64_t n : {uint64_t(status), acted, left}) {
        line += '\t';
        line += std::to_string(n);
    }
    for (const auto& [name, n] : more) line += std::string("\t") + name + "=" + std::to_string(n);
    return line;
}

std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: 35666 gives
        // "35,666".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void ListSink::Write(const std::string& line) {
    // After the first failure the rest is dropped: a list with a hole in it misleads.
    if (written_) written_ = out_.Line(line, false);
}

bool ListSink::Take(const Event& e) {
    switch (e.kind) {
    // Any other kind is passed over, and Take still returns true so the run goes on.
    case EventKind::Created: Write(CreateLine(e.folder)); break;
    case EventKind::Removed: Write(EventLine("would remove", e.folder)); break;
    case EventKind::Acted: Write(ActionLine(ActionWord(e.action), e.Path(), e.Target())); break;
    default: break;
    }
    return true;
}

bool ListSink::Ended(const RunReport&) {
    // The list is whole only once it has left the buffer.
    written_ = out_.Flush() && written_;
    return written_;
}

bool RecordSink::Write(const std::string& line) {
    // now is true: each record line is pushed out at once rather than kept back.
    if (written_) written_ = out_.Line(line, true);
    return written_;
}

bool RecordSink::Started(const RunStart& start) {
    const SweepJob& job = *start.job;
    return Write(StartLine(start.time, job.params) + RootFields("source", job.source, start.source) +
                 RootFields("dest", job.dest, start.dest));
}

bool RecordSink::Take(const Event& e) {
    switch (e.kind) {
    case EventKind::Created: return Write(EventLine("created", e.folder) + (e.facts ? IdField(*e.facts) : ""));
    case EventKind::Removed: return Write(EventLine("removed", e.folder) + (e.facts ? FolderFields(*e.facts) : ""));
    case EventKind::Acted:
        // Counted before the write, even when it fails; the count reaches the end line only when
        // nothing was lost, since Ended writes nothing after a loss.
        ++acted_;
        return Write(ActionLine(ActionWord(e.action), e.Path(), e.Target()) + UndoFields(e));
    case EventKind::Replaced: return Write(EventLine("replaced", e.Path()) + UndoFields(e));
    case EventKind::Left: return Write(EventLine("left", e.Path(), ReasonText(e)));
    case EventKind::Unread: return Write(EventLine("unread", e.folder, ReasonText(e)));
    case EventKind::Skipped: return Write(EventLine("skipped", e.folder, ReasonText(e)));
    }
    return true;
}

bool RecordSink::Ended(const RunReport& r) {
    if (!written_) return false;
    const SweepTally& t = r.tally;
    // Bytes copied and milliseconds always appear; each later count only when it applies.
    EndCounts more = {{"bytes", t.copied}, {"milliseconds", r.milliseconds}};
    if (t.untimed > 0) more.push_back({"untimed", t.untimed});
    if (t.removed > 0) more.push_back({"removed", t.removed});
    if (t.braked || r.held == Held::Braked) more.push_back({"braked", 1});
    if (r.held == Held::Locked) more.push_back({"skipped", 1});
    if (r.held == Held::LockRefused) more.push_back({"refused", 1});
    if (r.unlocked) more.push_back({"unlocked", 1});
    // A run with a goal reports both what it freed and how short it fell.
    if (r.goal) {
        more.push_back({"freed", r.freed});
        more.push_back({"short", r.shortBy});
    }
    return Write(EndLine(ResultText(r.outcome), static_cast<int>(r.status), acted_, t.left, more));
}
