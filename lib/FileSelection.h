// Which files a run acts on: by age against one cutoff, and optionally by extension.
#pragma once

#include <cstdint>
#include <string_view>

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

// Whether the upper-cased extension of name occurs anywhere in upperList (already upper-cased).
// The list's separators and wildcards mean nothing; an empty extension never passes.
bool ExtensionListed(std::string_view name, std::string_view upperList);
