// Where a run's lines go: a preview's list and a record are written to standard output by
// default, through the OS layer, which knows how each platform wants its text.
#pragma once

#include <string_view>

class LineOutput {
public:
    virtual ~LineOutput() = default;
    // One line, without its line feed. now: pushed out at once, as a record's lines are, so the
    // record of a killed run is true to its last line; otherwise kept back in blocks, as stdio
    // would, except on a terminal. False once anything was lost.
    virtual bool Line(std::string_view line, bool now) = 0;
    // Pushes out what was kept back; false when anything was lost.
    virtual bool Flush() = 0;
};

// The program's standard output. Walks at work at once write their lines here one at a time.
LineOutput& StandardOutput();
