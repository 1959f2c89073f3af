// The lines of a preview ("/list"): one per file the run would act on, and one per destination
// folder it would make. Fields are separated by a tab, so names are escaped where they could
// break a line or a field, or could not be shown as they are.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "Event.h"
#include "Output.h"

// Backslash, tab, line feed and carriage return become \\ \t \n \r; every other control
// character (C0, DEL and the C1 range), and every byte that is not part of valid UTF-8, becomes
// \xHH with two lower-case hex digits, one per byte. Everything else stands for itself, so
// reading the escapes back gives the name's exact bytes.
std::string EscapeName(std::string_view name);

// "delete<TAB>source", "move<TAB>source<TAB>target" or "copy<TAB>source<TAB>target".
std::string ActionLine(std::string_view action, std::string_view source, std::string_view target);
// "would create<TAB>folder".
std::string CreateLine(std::string_view folder);

// A run's record ("/log") uses the action lines above, and these: "KIND<TAB>name" or
// "KIND<TAB>name<TAB>reason", the reason being one of the sweep's fixed texts.
std::string EventLine(std::string_view kind, std::string_view name, std::string_view reason = {});
// A size as people read it, in the binary units the README counts in: "356.7 MiB", "12 B".
std::string SizeText(uint64_t bytes);

// "start<TAB>time<TAB>parameter..." with every parameter escaped, the first line of a record.
std::string StartLine(std::string_view time, const std::vector<std::string>& params);
// What an undo reads beyond the preview's fields, each "<TAB>NAME=VALUE": a file's identity,
// size and modification time ("id=2049:1234", "size=12", "mtime=1767225600.000000000").
std::string FileFields(const os::FileInfo& f);
// "end<TAB>result<TAB>status<TAB>acted<TAB>left", the last, and after those four fields, for
// what applies to the run, more counts as NAME=N (untimed=3), so that a script reading the
// four keeps working.
using EndCounts = std::vector<std::pair<const char*, uint64_t>>;
std::string EndLine(std::string_view result, int status, uint64_t acted, uint64_t left, const EndCounts& more = {});
// 35,666: a count as the summary and the progress line show it to people (a record's counts
// stay plain digits, for scripts).
std::string Grouped(uint64_t n);

// A preview's list ("/list"): a line for each file the run would act on, each folder it would
// make and each it would remove. What would be left is counted, not listed.
class ListSink : public EventSink {
public:
    explicit ListSink(LineOutput& out) : out_(out) {}
    bool Take(const Event& e) override;
    bool Ended(const RunReport& report) override;
    // Every line got out. The preview goes on after a line is lost (it changes nothing), but the
    // list is not whole.
    bool Written() const { return written_; }

private:
    void Write(const std::string& line);
    LineOutput& out_;
    bool written_ = true;
};

// A run's record ("/log"): its first line, a line for every event, each pushed out as it
// happens, and its last line with the counts.
class RecordSink : public EventSink {
public:
    explicit RecordSink(LineOutput& out) : out_(out) {}
    bool Started(const RunStart& start) override;
    bool Take(const Event& e) override;
    bool Ended(const RunReport& report) override;
    bool Written() const { return written_; }

private:
    // Once a line is lost nothing more is written: a record with a hole in it misleads.
    bool Write(const std::string& line);
    LineOutput& out_;
    uint64_t acted_ = 0;  // action lines written
    bool written_ = true;
};
