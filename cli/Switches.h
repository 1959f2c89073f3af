// The switches: every parameter from place 5 on, any number of them, in any order. One grammar
// for all: "/name" for a flag, "/name:value" for a switch with a value, as Windows tools write
// them (robocopy /MINAGE:n). Only the first colon ends the name, so a value may hold colons
// ("/exclude:C:\x"); names are matched in any letter case, values are kept as given.
//
// A new switch is a member of Switches and one row in KnownSwitches() (Switches.cpp): its name,
// its kind, and a small function that checks the value and stores it. The reading, its errors,
// the job files' replacement rule and the tests need nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SweepJob.h"

// What the switches of one command line asked for.
struct Switches {
    bool autoRun = false;  // /auto: run at once, unattended
    bool copy = false;     // /copy: the source files stay
    bool list = false;     // /list: change nothing, write what would be done
    bool log = false;      // /log: write a record of what is done
    SweepFilters filters;  // /exclude:, /include:, /time:, /depth:, /xdev, /keep: handed to the run as they are
    Brake max;             // /max:
    bool rmdirs = false;   // /rmdirs: folders this run emptied go too
    unsigned threads = 0;  // /threads:N; 0: as many as the machine has cores, at most 8
    bool trash = false;    // /trash: what would be deleted or replaced goes to the trash
    std::string run;       // /run:START-TIME: with /undo:, the run of the record to take back
};

enum class SwitchKind : uint8_t {
    Flag,        // "/name" alone; given twice it counts once
    Value,       // "/name:value"; given twice it is an error
    Repeatable,  // "/name:value"; each one adds to the others
};

struct SwitchRow {
    const char* name;  // lower case, without "/" and ":"
    SwitchKind kind;
    // Checks a value and stores it; false when the value cannot be taken. A flag's is called
    // with an empty value.
    bool (*store)(Switches& into, const std::string& value);
};

// The switches the program knows.
const std::vector<SwitchRow>& KnownSwitches();

// The row a parameter names ("/NAME" or "/NAME:value"), or null when it names none.
const SwitchRow* NamedRow(const std::string& param, const std::vector<SwitchRow>& table);

struct SwitchError {
    size_t place;  // where the parameter stands, as in params
    std::string text;
};

struct SwitchReading {
    Switches switches;
    std::vector<SwitchError> errors;  // in place order
    // For each row of the table, where it was first given and taken; 0 when it was not.
    std::vector<size_t> firstPlace;
    size_t PlaceOf(const char* name, const std::vector<SwitchRow>& table) const;
};

// Reads params[from] and every parameter after it as switches. An empty parameter is no switch
// and no error; any other text that is no known switch is one ("Unknown switch \"TEXT\""), so a
// misspelt "/list" cannot turn a preview into a real run; so is a known switch with a value it
// cannot take ("Bad value \"TEXT\""), a flag given a value included, and a value switch that
// is not repeatable given again.
SwitchReading ReadSwitches(const std::vector<std::string>& params, size_t from,
                           const std::vector<SwitchRow>& table = KnownSwitches());
