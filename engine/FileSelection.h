// Which files a run acts on: by age against one cutoff, and optionally by extension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

// A point in local time: days, fractions included, since midnight at the start of
// 30 December 1899. Used as a plain linear count, also below zero.
using DateValue = double;

// The current zone's bias in minutes (UTC = local + bias), daylight saving included when it is
// in force; 0 when the zone cannot be read.
int CurrentBias();

// A file time turned into local time with the bias of the moment of the call.
DateValue FileTimeToLocalDate(os::FileTime ft);
// The same with a bias read beforehand, for a sweep that reads the zone once per folder.
DateValue FileTimeToLocalDate(os::FileTime ft, int biasMinutes);

DateValue DateToValue(const os::Date& d);
// Today's local date at midnight.
DateValue Today();

// The midnight that starts day (today - |days| + 1); the sign of days does not matter.
DateValue CutoffFromDays(DateValue today, int32_t days);

// Strictly on the chosen side: a file at exactly the cutoff is selected by neither direction.
inline bool AgeSelected(DateValue t, DateValue cutoff, bool olderThan) {
    return olderThan ? t < cutoff : t > cutoff;
}

// The name's extension: its last "." and what follows, or empty when the name has none.
std::string_view FileExtension(std::string_view name);

// The extension test of a run, read once from the list text the user gave ("*.log;*.txt").
// A file passes when its extension equals the extension of one of the list's items, ASCII
// letters compared without case and every other byte exactly: a piece of an item, such as
// ".lo" of "*.log", is not what anyone asked for, and a delete cannot be taken back. Items are
// split at ";", "," and every character up to a blank; an item's extension is taken as a
// file's is, so "*.tar.gz" stands for ".gz", "*." for a name ending in a dot, and "log" for
// nothing. Wildcards are plain characters; the form treats "*.*" before the list gets here.
class ExtensionList {
public:
    explicit ExtensionList(std::string_view list);

    // An empty list text is no test at all. A text without one usable item (";;", "log",
    // blanks) is a test, and no file passes it.
    bool EveryFilePasses() const { return noTest_; }
    bool Passes(std::string_view name) const;

private:
    bool noTest_;
    std::vector<std::string> extensions_;  // upper-cased, each with its dot
};

