// Which files a run acts on: a list of small filters, each a type of its own, applied cheapest
// first. Those that look at the name alone come before any that needs the file's facts, so a
// file the name rules out costs no system call at all.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "FileSelection.h"
#include "SweepJob.h"
#include "os.h"

// An entry of a folder as the filters see it: its name, and its facts, read once, on the first
// filter that asks for them (the listing may have given them already).
class Candidate {
public:
    // birth: the facts must hold the file's birth time, where there is one.
    // relParent: the folder's path below the source root, with its separator ("" at the root).
    Candidate(const os::Dir& folder, std::string_view relParent, const char* name, const os::FileInfo* listed,
              int bias, bool birth)
        : folder_(folder), relParent_(relParent), name_(name), listed_(listed), bias_(bias), birth_(birth) {}
    const char* Name() const { return name_; }
    std::string_view RelParent() const { return relParent_; }
    // The zone's bias for the folder, read once per folder, for the file times.
    int Bias() const { return bias_; }
    // Null when they cannot be read; FactsError says why.
    const os::FileInfo* Facts();
    os::Error FactsError() const { return err_; }

private:
    const os::Dir& folder_;
    std::string_view relParent_;
    const char* name_;
    const os::FileInfo* listed_;
    int bias_;
    bool birth_;
    os::FileInfo read_;
    bool asked_ = false;
    os::Error err_;
};

class Filter {
public:
    virtual ~Filter() = default;
    // Whether the filter reads the file's facts; those that do not are asked first.
    virtual bool NeedsFacts() const = 0;
    virtual bool Passes(Candidate& c) const = 0;
};

// The extension list ("*.log;*.txt"): the name alone.
class ExtensionFilter : public Filter {
public:
    explicit ExtensionFilter(const std::string& list) : list_(list) {}
    bool NeedsFacts() const override { return false; }
    bool Passes(Candidate& c) const override { return list_.Passes(c.Name()); }

private:
    ExtensionList list_;
};

// Patterns over the file's path below the source root (exclude: none may match; include: one
// must), the name and its folder's path alone.
class PatternFilter : public Filter {
public:
    PatternFilter(const PatternList& patterns, bool include) : patterns_(patterns), include_(include) {}
    bool NeedsFacts() const override { return false; }
    bool Passes(Candidate& c) const override {
        return patterns_.Matches(c.RelParent(), c.Name(), false) == include_;
    }

private:
    const PatternList& patterns_;
    bool include_;
};

// Files only: sockets, FIFOs and devices are not files to age out (an old socket in /tmp may
// still have its server listening on it), and a folder in a file's place since the listing is
// the walk's, not the selection's.
class KindFilter : public Filter {
public:
    bool NeedsFacts() const override { return true; }
    bool Passes(Candidate& c) const override;
};

// The age: the time the job names (modification by default) against the run's one cutoff,
// strictly on its side. A file without such a time (no birth time kept) is not old nor new.
class AgeFilter : public Filter {
public:
    AgeFilter(const SweepJob& job, uint64_t& untimed)
        : cutoff_(job.cutoff), byLocalDate_(job.byLocalDate), cutoffTime_(job.cutoffTime), olderThan_(job.olderThan),
          time_(job.filters.time), untimed_(untimed) {}
    bool NeedsFacts() const override { return true; }
    bool Passes(Candidate& c) const override;
    const os::Timestamp* TimeOf(const os::FileInfo& f) const;

private:
    DateValue cutoff_;
    bool byLocalDate_;
    os::FileTime cutoffTime_;
    bool olderThan_;
    TimeField time_;
    uint64_t& untimed_;
};

class Selection {
public:
    // Files that had no time of the kind asked for are counted in untimed.
    Selection(const SweepJob& job, uint64_t& untimed);
    // Whether the entry passes every filter but the age: a file the run may act on. False also
    // when its facts cannot be read: the candidate's FactsError then says why.
    bool Eligible(Candidate& c) const;
    // Whether an eligible file is old enough (or new enough) to be acted on.
    bool Aged(Candidate& c) const { return age_.Passes(c); }
    // The time the age is read from, or null for a file without one.
    const os::Timestamp* TimeOf(const os::FileInfo& f) const { return age_.TimeOf(f); }
    // Whether the facts it reads must hold a birth time.
    bool NeedsBirth() const { return birth_; }

private:
    std::vector<std::unique_ptr<Filter>> filters_;  // cheapest first
    AgeFilter age_;
    bool birth_;
};
