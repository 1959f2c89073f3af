// The switches: every parameter from place 5 on, any number of them, in any order. One grammar
// for all: "/name" for a flag, "/name:value" for a switch with a value, as Windows tools write
// them (robocopy /MINAGE:n). Only the first colon ends the name, so a value may hold colons
// ("/exclude:C:\x"); names are matched in any letter case, values are kept as given.
//
// A new switch is a member of Switches and one row in KnownSwitches() (Switches.cpp): its name,
// its kind, a small function that checks the value and stores it, what a value must be, and its
// lines of "kolvex --help". The reading, its errors, the usage, the job files' replacement rule
// and the tests need nothing else; bash completion's lists and the prose of the README, the
// manual page and the Windows readme are checked against the table by tests, which say what to
// add where.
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
    // /exclude:, /include:, /time:, /depth:, /xdev, /keep: and its tiers, /minsize:, /maxsize:,
    // handed to the run as they are
    SweepFilters filters;
    Brake max;             // /max:N or /max:P%
    Brake maxBytes;        // /max:SIZE
    SpaceGoal quota;       // /quota:SIZE
    SpaceGoal free;        // /free:SIZE or /free:P%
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
    // A value's placeholder in the usage and completion ("N", "PATTERN"); null for a flag.
    const char* value = nullptr;
    // What a value must be, said after a bad one and offered as completion's hint: "a number
    // from 1 to 64".
    const char* want = nullptr;
    // The usage's words for it, after its head; a '\n' breaks the line there, the next one
    // indented under the others. "@REASONS@" stands for where the record's reasons are told,
    // which differs between the platforms.
    const char* help = nullptr;
    // The values completion offers when they are a fixed set, blank-separated; null otherwise.
    const char* choices = nullptr;
    // The usage's head when it is more than "/name" or "/name:VALUE" ("/max:N, /max:P%").
    const char* head = nullptr;
    // Why this value, in particular, cannot be taken, where the want alone would not tell (a
    // pattern's [ never closed); null: the want says it.
    std::string (*why)(const std::string& value) = nullptr;
    // For a switch that may be given once with each of several kinds of value (/max: with a
    // count and with a size), which kind a value is; null when there is one kind.
    unsigned (*slot)(const std::string& value) = nullptr;
};

// The switches the program knows.
const std::vector<SwitchRow>& KnownSwitches();

// The lines of "kolvex --help" for the table's switches, each head and its words; reasons is
// where the record's reasons are told.
std::string SwitchUsage(const std::string& reasons, const std::vector<SwitchRow>& table = KnownSwitches());

// The row a parameter names ("/NAME" or "/NAME:value"), or null when it names none.
const SwitchRow* NamedRow(const std::string& param, const std::vector<SwitchRow>& table);
// Which kind of the row's values the parameter gives (SwitchRow::slot); 0 for a row of one kind.
unsigned SlotOf(const SwitchRow& row, const std::string& param);

struct SwitchError {
    size_t place;  // where the parameter stands, as in params
    std::string text;
};

// Parameter errors as standard error has them, like every other message of the program: a
// line for each, starting with "kolvex: ", the last without its line feed. (The window's box
// has its heading instead.)
std::string ParameterErrorLines(const std::vector<std::string>& errors);

struct SwitchReading {
    Switches switches;
    std::vector<SwitchError> errors;  // in place order
    // For each row of the table, where it was first given and taken; 0 when it was not.
    std::vector<size_t> firstPlace;
    // For each row, the kinds of value (SwitchRow::slot) given and taken, a bit each.
    std::vector<uint32_t> givenSlots;
    size_t PlaceOf(const char* name, const std::vector<SwitchRow>& table) const;
};

// Reads params[from] and every parameter after it as switches. An empty parameter is no switch
// and no error; any other text that is no known switch is one ("Unknown switch \"TEXT\""), so a
// misspelt "/list" cannot turn a preview into a real run; so is a known switch with a value it
// cannot take ("Bad value \"TEXT\": WHY", WHY saying what would do), a flag given a value
// included, and a value switch that is not repeatable given again with a value of the same
// kind.
SwitchReading ReadSwitches(const std::vector<std::string>& params, size_t from,
                           const std::vector<SwitchRow>& table = KnownSwitches());
