// The lines of a preview ("/list"): one per file the run would act on, and one per destination
// folder it would make. Fields are separated by a tab, so names are escaped where they could
// break a line or a field, or could not be shown as they are.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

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
// "end<TAB>result<TAB>status<TAB>acted<TAB>left", the last, and after those four fields, for
// what applies to the run, more counts as NAME=N (untimed=3), so that a script reading the
// four keeps working.
using EndCounts = std::vector<std::pair<const char*, uint64_t>>;
std::string EndLine(std::string_view result, int status, uint64_t acted, uint64_t left, const EndCounts& more = {});
