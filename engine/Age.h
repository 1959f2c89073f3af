// The age of a run, as the days field (or place 3 of the command line) gives it: a plain number
// of days, counted from local midnights as it always was, or an exact age with a unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FileSelection.h"
#include "os.h"

struct AgeRule {
    enum class Kind : uint8_t {
        Days,   // a plain number: the midnight rule (AgeCutoff)
        Exact,  // digits and a unit: the run's start less exactly that much
    };
    Kind kind = Kind::Days;
    int32_t days = 0;      // Days: the number as TextToInt reads it, sign and all
    uint64_t count = 0;    // Exact: the number before the unit, as written (12 of "12h")
    char unit = 'd';       // Exact: 's', 'm', 'h', 'd' or 'w'
    int64_t seconds = 0;   // Exact: count times the unit; never negative
};

// Reads the text as TextToInt does and then takes it as days, or, for leading blanks, an
// optional sign, decimal digits and one of the lower-case letters s, m, h, d, w, as an exact
// age: "90m", "12h", "-30d", "2w". A unit follows decimal digits only: "0x1d" and "$1d" are
// hexadecimal days, as they always were, and "0x1dh" is nothing. Like a number of days, the age
// has no direction: a sign is read and left to the caller. False for anything else, and for an
// exact age of more seconds than an int64_t holds.
bool ParseAge(std::string_view text, AgeRule& out);

// Why ParseAge refuses the text, and what would do, for its message: "units are s m h d w" for
// "12H", "a blank after the number" for "30 ". Meant for a text ParseAge refuses.
std::string AgeFault(std::string_view text);

// The run's cutoff: the moment a file's time is compared with, strictly (a file of that very
// moment is neither older nor newer). For a number of days, the first moment of the local date
// today + 1 - |days|, so 1 day is today's midnight and 0 tomorrow's, across any change of
// daylight saving time between. For an exact age, now (the run's start) less the age, which no
// zone moves. A cutoff that reaches back past the earliest file time there can be stops there,
// with the files a system dates that far back or farther: such a file is at the cutoff,
// selected by neither direction, since how old it is no one can tell.
os::FileTime AgeCutoff(const AgeRule& age, const os::Date& today, os::FileTime now);

// The first moment of a local calendar date, by the zone's rules for that date: where midnight
// comes twice (clocks set back to 00:00), the earlier; where it does not come at all (clocks set
// forward over it), the first moment the day has. Where the zone cannot be read, midnight at the
// zone's offset now.
os::FileTime DayStart(const os::Date& date);

// The age in words: "12 hours", "1 hour", "90 minutes", "2 weeks". A plain number reads
// "N days", its absolute value, even for 1: the text it has always had.
std::string AgeText(const AgeRule& age);

// The question before deleting files newer than the age, with a plain number the one it has
// always been: "Are you sure you want to DELETE the\r files NEWER than 30 days?".
std::string AgeConfirmText(const AgeRule& age);

// The system's clock now, as a file time.
os::FileTime FileTimeNow();
