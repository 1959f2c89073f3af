// Job files: "kolvex /job:FILE [SWITCH]..." reads the parameters of a job from a text file, so a
// scheduled job is a file dropped into a folder (/etc/kolvex) instead of a crontab line.
//
// Line 1 is the source, line 2 the destination (or /d), line 3 the age in days, line 4 the
// extensions (an empty line is an empty parameter), then one switch per line. Each line is one
// parameter exactly as it would be given, with no quoting. Lines starting with "#" and blank
// lines at the end are passed over; CRLF line ends and a UTF-8 byte-order mark are taken.
// Switches after "/job:FILE" on the command line add to the job's; a switch with a value given
// there replaces the job's (one whose values add up adds to them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Switches.h"

// A job file is a few lines; anything much longer was named by mistake.
inline constexpr size_t kJobFileLimit = 64 * 1024;

// The parameters a run reads, wherever they came from.
struct Parameters {
    std::vector<std::string> params;  // [0] the program, then places 1, 2, ...
    // Where each place came from, for the errors: "" the command line, "FILE:LINE" a job's line;
    // origin[0] is FILE itself when there is a job.
    std::vector<std::string> origin;
    // What is wrong with the job itself, or with its days: place 0 for the file as a whole.
    std::vector<SwitchError> errors;
};

// Whether a command line's first parameter names a job file ("/job:" in any letter case).
bool NamesJob(const std::vector<std::string>& given);

// The command line as given; with "/job:FILE" as parameter 1, the job's parameters in its place,
// read through the OS layer (which, for root, reads only a file that is root's alone), followed
// by the command line's other parameters.
Parameters ReadParameters(const std::vector<std::string>& given);

// The same from a job file's text: platform-neutral, and what the tests feed.
Parameters JobParameters(const std::string& program, const std::string& file, const std::string& text,
                         const std::vector<std::string>& extras,
                         const std::vector<SwitchRow>& table = KnownSwitches());
