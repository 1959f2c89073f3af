// The program itself, run as a scheduled job runs it: no display, no input, and a time limit
// after which the run counts as waiting for someone who will never come.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Age.h"
#include "FileSelection.h"
#include "PosixFixture.h"
#include "ProgramFixture.h"
#include "TreeFixture.h"
#include "Unescape.h"
#include "Usage.h"

extern char** environ;

namespace {

// Runs the program with args in cwd, without a display; as the unprivileged user 65534 when asked.
Outcome RunKolvex(const std::vector<std::string>& args, const std::vector<std::string>& extra,
                  const std::string& cwd, bool asNobody = false) {
    return RunProgram(KOLVEX_BINARY, args, extra, cwd, asNobody ? 65534 : -1);
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // ROOT, SRC and DST stand for the case's tree
    std::vector<std::string> env;
    int status;
    std::string err;
    std::vector<std::string> after;  // the whole tree afterwards
};

const std::vector<std::string> kUntouched = {"src/", "src/new.log", "src/old.log", "src/sub/",
                                             "src/sub/old.txt"};

void RunCases(const std::vector<Case>& cases, const std::string& srcName = "src") {
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File(srcName + "/old.log", 60), File(srcName + "/sub/old.txt", 60),
                 File(srcName + "/new.log", 0)});
        std::vector<std::string> args;
        for (std::string a : c.args) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"ROOT", t.Root()},
                                           {"SRC", t.Path(srcName)},
                                           {"DST", t.Path("dst")}}) {
                if (a.rfind(from, 0) == 0) a = to + a.substr(from.size());
            }
            args.push_back(a);
        }
        // ROOT and SRC in what standard error says stand for the same folders.
        std::string err = c.err;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"ROOT", t.Root()}, {"SRC", t.Path(srcName)}})
            for (size_t at; (at = err.find(from)) != std::string::npos;) err.replace(at, from.size(), to);
        const Outcome o = RunKolvex(args, c.env, t.Root());
        EXPECT_FALSE(o.hung) << c.name << ": still running, waiting for someone";
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.err, err) << c.name;
        EXPECT_EQ(t.List(), c.after) << c.name;
    }
}

}  // namespace

TEST(Program, UnattendedRunsReportThroughTheExitStatus) {
    RunCases({
        {"move", {"SRC", "DST", "30", "", "/auto"}, {}, 0, "",
         {"dst/", "dst/old.log", "dst/sub/", "dst/sub/old.txt", "src/", "src/new.log", "src/sub/"}},
        {"copy, switches in any case and order", {"SRC", "DST", "30", "", "/Copy", "/AUTO"}, {}, 0,
         "",
         {"dst/", "dst/old.log", "dst/sub/", "dst/sub/old.txt", "src/", "src/new.log",
          "src/old.log", "src/sub/", "src/sub/old.txt"}},
        {"delete", {"SRC", "/d", "30", "", "/auto"}, {}, 0, "", {"src/", "src/new.log", "src/sub/"}},
        {"copy, its switch in place 7", {"SRC", "DST", "30", "", "", "/auto", "/copy"}, {}, 0, "",
         {"dst/", "dst/old.log", "dst/sub/", "dst/sub/old.txt", "src/", "src/new.log",
          "src/old.log", "src/sub/", "src/sub/old.txt"}},
        {"a destination holding /d is still a destination", {"SRC", "ROOT/data", "30", "", "/auto"},
         {}, 0, "",
         {"data/", "data/old.log", "data/sub/", "data/sub/old.txt", "src/", "src/new.log",
          "src/sub/"}},
        {"an empty argument is an empty destination", {"SRC", "", "30", "", "/auto"}, {}, 0, "",
         {"src/", "src/new.log", "src/sub/"}},
        {"parameters that look like Qt's options are ours", {"SRC", "DST", "30", "-style", "/auto"},
         {}, 0, "", kUntouched},
        {"newer files deleted without a question", {"SRC", "/d", "-5", "", "/auto"}, {}, 0, "",
         {"src/", "src/old.log", "src/sub/", "src/sub/old.txt"}},
        {"missing source", {"ROOT/none", "DST", "30", "", "/auto"}, {}, 1,
         "kolvex: ERROR - Directory does not exist: ROOT/none/ (No such file or directory)\n", kUntouched},
        {"destination that cannot be made", {"SRC", "SRC/new.log/x", "30", "", "/auto"}, {}, 1,
         "kolvex: ERROR - Desintation Directory can't be created: SRC/new.log/x/ (Not a directory)\n", kUntouched},
        {"a display that has gone away", {"SRC", "/d", "30", "", "/auto"}, {"DISPLAY=:4093"}, 0, "",
         {"src/", "src/new.log", "src/sub/"}},
        {"a switch far after place 7", {"SRC", "/d", "30", "", "", "", "", "", "", "/AUTO"}, {}, 0, "",
         {"src/", "src/new.log", "src/sub/"}},
    });
}

// Names that are not UTF-8 reach the file system byte for byte.
TEST(Program, FolderNamesAreBytes) {
    const std::string latin1 = "caf\xe9";
    RunCases({{"move", {"SRC", "ROOT/" + latin1 + "-out", "30", "", "/auto"}, {}, 0, "",
               {latin1 + "-out/", latin1 + "-out/old.log", latin1 + "-out/sub/",
                latin1 + "-out/sub/old.txt", latin1 + "/", latin1 + "/new.log", latin1 + "/sub/"}}},
             latin1);
}

// Where no one can see the window, whatever would wait for a person ends the program instead,
// with the reason on standard error and status 2.
TEST(Program, NeverWaitsWithoutADisplay) {
    const std::string noDisplay =
        "kolvex: there is no display to show the window on, so nothing was done; add \"/auto\" to "
        "run unattended\n";
    RunCases({
        {"no /auto", {"SRC", "DST", "30"}, {}, 2, noDisplay, kUntouched},
        {"no parameters", {}, {}, 2, noDisplay, kUntouched},
        {"offscreen chosen by the user", {"SRC", "DST", "30"}, {"QT_QPA_PLATFORM=offscreen"}, 2,
         noDisplay, kUntouched},
        {"a display that has gone away", {"SRC", "DST", "30"}, {"DISPLAY=:4093"}, 2, noDisplay,
         kUntouched},
        {"days that do not convert", {"SRC", "DST", "30 days", "", "/auto"}, {}, 2,
         "kolvex: \"30 days\" is not a number of days, so nothing was done; the unit straight after the number, "
         "with no blank\n",
         kUntouched},
        {"/copy without a destination", {"SRC", "/d", "30", "", "/copy", "/auto"}, {}, 2,
         "kolvex: \"/d\" switch can't be used with \"/copy\" switch\n", kUntouched},
        {"a misspelt preview", {"SRC", "/d", "30", "", "/auto", "--list"}, {}, 2,
         "kolvex: Unknown switch \"--list\"\n", kUntouched},
        {"a preview after place 7", {"SRC", "/d", "30", "", "/auto", "/copy", "", "/list"}, {}, 2,
         "kolvex: \"/d\" switch can't be used with \"/copy\" switch\n", kUntouched},
        {"a flag given a value", {"SRC", "/d", "30", "", "/auto", "/list:no"}, {}, 2,
         "kolvex: Bad value \"/list:no\": /list takes no value\n", kUntouched},
        {"a value out of its range", {"SRC", "/d", "30", "", "/auto", "/threads:0"}, {}, 2,
         "kolvex: Bad value \"/threads:0\": a number from 1 to 64\n", kUntouched},
        {"the extensions' \"\" left out", {"SRC", "/d", "30", "/auto", "/list"}, {}, 2,
         "kolvex: \"/auto\" is where the extensions go; give \"\" for every file\n", kUntouched},
        {"a record of a preview", {"SRC", "DST", "30", "", "/log", "/auto", "/list"}, {}, 2,
         "kolvex: \"/log\" switch can't be used with \"/list\" switch\n", kUntouched},
        {"the same, with another error", {"SRC", "/d", "30", "", "/list", "/copy", "/LOG"}, {}, 2,
         "kolvex: \"/d\" switch can't be used with \"/copy\" switch\n"
         "kolvex: \"/log\" switch can't be used with \"/list\" switch\n",
         kUntouched},
    });
}

// A number of days reaches back to the start of a local day by the calendar, across changes of
// the clocks: the run in a zone selects the files find selects with that day's "00:00" there
// (less one of that very moment, as Kolvex selects strictly before). The day is the first one,
// 30 days back or more, whose midnight has another offset than now, so that 24-hour days
// counted back from today's midnight would miss it by the change: an hour in Berlin, half an
// hour on Lord Howe Island.
TEST(Program, DaysReachBackToALocalMidnightAcrossAChangeOfClocks) {
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        ZoneGuard guard(zone);
        os::LocalTime today, then;
        ASSERT_TRUE(os::LocalTimeAt(FileTimeNow(), today));
        // The run must count from the same today.
        if (today.hour == 23 && today.minute == 59) {
            std::this_thread::sleep_for(std::chrono::seconds(61 - today.second));
            ASSERT_TRUE(os::LocalTimeAt(FileTimeNow(), today));
        }
        const os::FileTime now = FileTimeNow();
        // 60 days back where no offset differs.
        for (int64_t back = 30; back <= 400; ++back) {
            ASSERT_TRUE(os::LocalTimeAt(now - (back == 400 ? 60 : back) * 86400 * 10000000LL, then));
            if (then.biasMinutes != today.biasMinutes) break;
        }
        const int64_t midnight = (DayStart(then.date) - 116444736000000000LL) / 10000000;
        TempTree t;
        const std::pair<const char*, int64_t> files[] = {
            {"40 minutes before", -2400}, {"a second before", -1}, {"at", 0}, {"a second after", 1},
            {"40 minutes after", 2400}};
        for (const auto& [name, offset] : files) {
            t.Build({File(std::string("src/") + name)});
            ASSERT_TRUE(fixture::SetTimes(t.Path(std::string("src/") + name), midnight + offset));
        }
        char day[16];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", then.date.year, then.date.month, then.date.day);
        std::vector<std::string> want;
        for (const std::string& name : FindNames(t.Path("src"), std::string("! -newermt '") + day + " 00:00'"))
            if (name != "at") want.push_back("delete\t" + t.Path("src/" + name));
        // Days counted from today, as the run counts them: today + 1 - days is that day.
        const int64_t days = static_cast<int64_t>(DateToValue(today.date) - DateToValue(then.date)) + 1;
        const Outcome o = RunKolvex({t.Path("src"), "/d", std::to_string(days), "", "/auto", "/list"},
                                    {std::string("TZ=") + zone}, t.Root());
        std::vector<std::string> listed;
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);) listed.push_back(line);
        std::sort(listed.begin(), listed.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(o.status, 0) << zone << ": " << o.err;
        EXPECT_EQ(listed, want) << zone << " " << day << ", " << days << " days";
        EXPECT_EQ(want.size(), 2u) << zone << " " << day << ": find took another midnight";
    }
}

// Help and version come before anything of Qt starts, so they work even where Qt could not.
// Only as the one parameter: otherwise "--help" is a folder like any other.
TEST(Program, HelpAndVersion) {
    const std::string version = "kolvex " KOLVEX_VERSION "\n";
    const std::vector<std::string> unusable = {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4093"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, {}, 0, kUsage, ""},
        {{"-h"}, {}, 0, kUsage, ""},
        {{"/?"}, {}, 0, kUsage, ""},
        {{"--version"}, {}, 0, version, ""},
        {{"--help"}, unusable, 0, kUsage, ""},
        {{"--version"}, unusable, 0, version, ""},
        // Anything else that starts with "-" and names no folder is an option we do not have.
        {{"--help", "/d", "30", "", "/auto"}, {}, 2, "", "kolvex: no folder \"--help\"; see kolvex --help\n"},
        {{"--HELP"}, {}, 2, "", "kolvex: no folder \"--HELP\"; see kolvex --help\n"},
        {{"--dry-run"}, {}, 2, "", "kolvex: no folder \"--dry-run\"; see kolvex --help\n"},
        {{"-n"}, {"DISPLAY=:4093"}, 2, "", "kolvex: no folder \"-n\"; see kolvex --help\n"},
        {{"-"}, {}, 2, "", "kolvex: no folder \"-\"; see kolvex --help\n"},
    };
    for (const Case& c : cases) {
        TempTree t;
        const Outcome o = RunKolvex(c.args, c.env, t.Root());
        const std::string name = c.args[0] + (c.env.empty() ? "" : " where Qt cannot start");
        EXPECT_EQ(o.status, c.status) << name;
        EXPECT_EQ(o.out, c.out) << name;
        EXPECT_EQ(o.err, c.err) << name;
    }
    RunCases({{"a folder named --help", {"./--help", "/d", "30", "", "/auto"}, {}, 0, "",
               {"--help/", "--help/new.log", "--help/sub/"}}},
             "--help");
    RunCases({{"a folder named -n", {"-n", "/d", "30", "", "/auto"}, {}, 0, "", {"-n/", "-n/new.log", "-n/sub/"}}},
             "-n");
}

namespace {

struct Listed {
    std::set<std::string> acted;    // "action source [target]", names read back
    std::set<std::string> created;
};

Listed ReadList(const std::string& out) {
    Listed l;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(Unescape(line.substr(start, tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields[0] == "would create" && fields.size() == 2) {
            l.created.insert(fields[1]);
        } else {
            std::string entry = fields[0];
            for (size_t i = 1; i < fields.size(); ++i) entry += " " + fields[i];
            l.acted.insert(entry);
        }
    }
    return l;
}

}  // namespace

// A preview, then the real run on the same tree: what the run did, read off the tree, is
// exactly what the preview listed, and both end with the same status.
TEST(Program, PreviewListsWhatTheRunThenDoes) {
    const std::string odd = "tab\there\nnew line\\back caf\xe9";
    struct Case {
        const char* name;
        std::string dest;  // DST or NEW stand for the tree's folders
        std::vector<std::string> switches;
        std::string extensions;
    } cases[] = {
        {"delete", "/d", {}, ""},
        {"move", "DST", {}, ""},
        {"copy", "DST", {"/copy"}, ""},
        {"move of .log files into a new folder", "NEW", {}, "*.log"},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/old.log", 60, "old"), File("src/new.log", 0, "new"),
                 File("src/ro.log", 60, "ro", 0444), File("src/a/b/deep.log", 60, "deep"),
                 File("src/kept/blocked.log", 60, "blocked"), File("src/" + odd, 60, "odd"),
                 File("src/c/d.txt", 60, "d"), File("dst/kept/blocked.log", 0, "target", 0444)});
        const std::string dest = c.dest == "DST" ? t.Path("dst") : c.dest == "NEW" ? t.Path("new") : c.dest;
        const std::string destRoot = dest == "/d" ? "" : dest + "/";
        std::vector<std::string> args = {t.Path("src"), dest, "30", c.extensions};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.push_back("/auto");
        std::vector<std::string> previewArgs = args;
        previewArgs.push_back("/list");

        const std::vector<std::string> before = t.List();
        const Outcome preview = RunKolvex(previewArgs, {}, t.Root());
        EXPECT_EQ(t.List(), before) << c.name << ": a preview changes nothing";
        const Outcome run = RunKolvex(args, {}, t.Root());
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(preview.status, 3) << c.name << ": the write-protected file stays";
        EXPECT_EQ(run.status, preview.status) << c.name;

        Listed did;
        const std::string src = t.Path("src") + "/";
        const bool copy = !c.switches.empty();
        for (const std::string& rel : before) {
            if (rel.rfind("src/", 0) != 0 || rel.back() == '/') continue;
            const std::string file = rel.substr(4);
            if (destRoot.empty()) {
                if (!t.Exists(rel)) did.acted.insert("delete " + src + file);
                continue;
            }
            const std::string target = destRoot + file;
            const std::string content = t.Read(rel);
            std::ifstream in(target, std::ios::binary);
            const std::string there((std::istreambuf_iterator<char>(in)), {});
            if (copy ? there == content : !t.Exists(rel))
                did.acted.insert((copy ? "copy " : "move ") + src + file + " " + target);
            else if (there == content)  // a move that copied what it may not delete, and left it
                did.acted.insert("copy " + src + file + " " + target);
        }
        for (const std::string& rel : t.List()) {
            if (rel.back() == '/' && std::find(before.begin(), before.end(), rel) == before.end())
                did.created.insert(t.Path(rel));
        }
        const Listed listed = ReadList(preview.out);
        EXPECT_EQ(listed.acted, did.acted) << c.name;
        EXPECT_EQ(listed.created, did.created) << c.name;
        EXPECT_FALSE(did.acted.empty()) << c.name;
    }
}

// A run that answers "OK" but left selected files where they were, or could not read a folder,
// ends with status 3, and standard error gives the counts.
TEST(Program, FilesLeftBehindGiveStatusThree) {
    struct Case {
        const char* name;
        std::vector<Node> tree;
        std::vector<std::string> switches;
        bool asNobody;
        std::string err;
        std::vector<std::string> after;
    } cases[] = {
        {"a write-protected source, moved",
         {File("src/old.log", 60), File("src/ro.log", 60, "x", 0444)}, {"/auto"}, false,
         "kolvex: OK, but 1 file of the 2 selected was left as it was\n",
         {"dst/", "dst/old.log", "dst/ro.log", "src/", "src/ro.log"}},
        {"the same, previewed",
         {File("src/old.log", 60), File("src/ro.log", 60, "x", 0444)}, {"/list", "/auto"}, false,
         "kolvex: OK, but 1 file of the 2 selected would be left as it is\n",
         {"src/", "src/old.log", "src/ro.log"}},
        {"an existing destination folder its user may not write to",
         {Folder("src", 0777), File("src/a.log", 60), File("src/b.log", 60), Folder("dst", 0555)},
         {"/auto"}, true, "kolvex: OK, but 2 files of the 2 selected were left as they were\n",
         {"dst/", "src/", "src/a.log", "src/b.log"}},
        {"a sub-folder its user may not read",
         {Folder("src", 0777), File("src/a.log", 60), File("src/shut/b.log", 60), Folder("src/shut", 0),
          Folder("dst", 0777)},
         {"/auto"}, true, "kolvex: OK, but 1 folder could not be read\n",
         {"dst/", "dst/a.log", "src/", "src/shut/", "src/shut/b.log"}},
        {"the same, with a write-protected source",
         {Folder("src", 0777), File("src/a.log", 60, "x", 0444), File("src/shut/b.log", 60),
          Folder("src/shut", 0), Folder("dst", 0777)},
         {"/auto"}, true,
         "kolvex: OK, but 1 file of the 1 selected was left as it was, and 1 folder could not be read\n",
         {"dst/", "dst/a.log", "src/", "src/a.log", "src/shut/", "src/shut/b.log"}},
        {"the same, previewed",
         {Folder("src", 0777), File("src/a.log", 60, "x", 0444), File("src/shut/b.log", 60),
          Folder("src/shut", 0), Folder("dst", 0777)},
         {"/list", "/auto"}, true,
         "kolvex: OK, but 1 file of the 1 selected would be left as it is, and 1 folder cannot be read\n",
         {"dst/", "src/", "src/a.log", "src/shut/", "src/shut/b.log"}},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        if (c.asNobody && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempTree t;
        t.Build(c.tree);
        std::vector<std::string> args = {t.Path("src"), t.Path("dst"), "30", ""};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const Outcome o = RunKolvex(args, {}, t.Root(), c.asNobody);
        EXPECT_EQ(o.status, 3) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(t.List(), c.after) << c.name;
    }
    if (skipped) GTEST_SKIP() << "dropping to another user needs root";
}

// The record of an unattended run by a user who may not do everything: one line per event,
// between a first and a last line that keep runs appended to one file apart.
TEST(Program, LogRecordsWhatTheRunDid) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    TempTree t;
    t.Build({Folder("src", 0777), File("src/old.log", 60), File("src/new.log", 0), File("src/ro.log", 60, "x", 0444),
             File("src/shut/b.log", 60), Folder("dst", 0777)});
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + t.Path("src") + "' && chmod 0 '" + t.Path("src/shut") + "'").c_str()), 0);
    const std::vector<std::string> args = {t.Path("src"), t.Path("dst/out"), "30", "*.log", "/auto", "/log"};
    const Outcome o = RunKolvex(args, {}, t.Root(), true);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "kolvex: OK, but 1 file of the 2 selected was left as it was, and 1 folder could not be read\n");

    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(PreviewPart(line));
    ASSERT_GE(lines.size(), 2u) << o.out;
    std::string start = "start\tTIME";
    for (const std::string& a : args) start += "\t" + a;
    const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
    EXPECT_EQ(std::regex_replace(lines.front(), time, "TIME", std::regex_constants::format_first_only), start);
    EXPECT_EQ(lines.back().substr(0, lines.back().find("\tmilliseconds=")), "end\tOK\t3\t2\t1\tbytes=1")
        << "result, status, files acted on, files left, then the counts that apply";
    const std::string src = t.Path("src/"), dst = t.Path("dst/out/");
    std::set<std::string> events(lines.begin() + 1, lines.end() - 1);
    const std::set<std::string> expected = {
        "created\t" + dst,
        "move\t" + src + "old.log\t" + dst + "old.log",
        "copy\t" + src + "ro.log\t" + dst + "ro.log",
        "left\t" + src + "ro.log\twrite-protected",
        "unread\t" + src + "shut/\tcannot read: Permission denied",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(t.List(), (std::vector<std::string>{"dst/", "dst/out/", "dst/out/old.log", "dst/out/ro.log", "src/",
                                                  "src/new.log", "src/ro.log", "src/shut/", "src/shut/b.log"}));
}

// Where the record cannot be written, nothing is done: the run stops with status 1 and says why.
TEST(Program, LogThatCannotBeWrittenStopsTheRun) {
    enum Out { Full, NoReader };
    for (Out out : {Full, NoReader}) {
        TempTree t;
        t.Build({File("src/a", 60), File("src/b", 60), File("src/sub/c", 60)});
        const std::string err = t.Path("err");
        const pid_t pid = ::fork();
        if (pid == 0) {
            int fd = -1;
            if (out == Full) {
                fd = ::open("/dev/full", O_WRONLY);
            } else {
                int p[2];
                if (::pipe(p) == 0) {
                    ::close(p[0]);
                    fd = p[1];
                }
            }
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || errFd < 0 || ::dup2(fd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
            const std::string source = t.Path("src");
            ::execl(KOLVEX_BINARY, KOLVEX_BINARY, source.c_str(), "/d", "30", "", "/auto", "/log", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << out << ": not killed by the broken pipe";
        EXPECT_EQ(WEXITSTATUS(status), 1) << out;
        std::ifstream in(err);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(said, "kolvex: a line of the record could not be written to standard output, so the run stopped there\n")
            << out;
        EXPECT_EQ(t.List("src"), (std::vector<std::string>{"a", "b", "sub/", "sub/c"})) << out;
    }
}

// A run started by hand from a terminal shows one progress line on standard error, cut to the
// terminal's width and erased before the report and at the end. The record is held up on a
// pipe read only after a second, so the run lasts long enough for the line to come.
TEST(Program, ProgressLineOnATerminal) {
    TempTree t;
    std::vector<Node> tree = {File("src/ro", 60, "x", 0444)};
    for (int i = 0; i < 3000; ++i) tree.push_back(File("src/d" + std::to_string(i % 10) + "/f" + std::to_string(i), 60));
    t.Build(tree);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slaveName = ::ptsname(master);
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const winsize size = {24, 60, 0, 0};
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string source = t.Path("src");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(slave, 2) < 0) ::_exit(126);
        ::execl(KOLVEX_BINARY, KOLVEX_BINARY, source.c_str(), "/d", "30", "", "/auto", "/log", nullptr);
        ::_exit(127);
    }
    ::close(slave);
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string record, screen;
    const bool ended = ReadBoth(out[0], record, master, screen);
    if (!ended) ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "still running after a minute";
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(record.find('\x1b'), std::string::npos) << "the record is not the terminal's";
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3003) << "start, 3000 deletes, a left line, end";

    const std::string erase = "\r\x1b[K";
    const std::string report = "kolvex: OK, but 1 file of the 3001 selected was left as it was\r\n";
    // The last line sums the run up, for the person at the terminal.
    const std::regex summary("kolvex: deleted 3,000 files in [0-9.]+ s; 1 left\r\n$");
    EXPECT_TRUE(std::regex_search(screen, summary)) << screen.substr(screen.size() > 200 ? screen.size() - 200 : 0);
    const size_t end = screen.rfind("kolvex: deleted");
    ASSERT_GE(end, erase.size() + report.size()) << screen;
    EXPECT_EQ(screen.substr(end - erase.size() - report.size(), erase.size() + report.size()), erase + report)
        << "the line is erased before the report, and not drawn again after the run";
    size_t lines = 0;
    for (size_t at = 0; (at = screen.find("\rkolvex: ", at)) != std::string::npos; ++at) {
        const size_t end = screen.find("\x1b[K", at + 1);
        ASSERT_NE(end, std::string::npos);
        const std::string line = screen.substr(at + 1, end - at - 1);
        EXPECT_LE(line.size(), 59u) << line;
        EXPECT_NE(line.find(" looked at, "), std::string::npos) << line;
        ++lines;
    }
    EXPECT_GE(lines, 1u) << screen;
}

namespace {

// A folder where root's job files may lie: it and every folder above it root's and writable by
// no one else. The temporary folder is no such place: anyone may write to it.
std::string TrustedBase() {
    std::string build = KOLVEX_BINARY;
    build.erase(build.rfind('/'));
    for (const std::string& dir : {build, std::string("/run"), std::string("/root")}) {
        bool trusted = true;
        for (std::string d = dir; trusted;) {
            struct stat st;
            trusted = ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                      (st.st_mode & 022) == 0;
            if (d == "/") break;
            const size_t slash = d.rfind('/');
            d = slash == 0 ? "/" : d.substr(0, slash);
        }
        if (trusted) return dir;
    }
    return "";
}

bool WriteFile(const std::string& path, const std::string& text, bool append = false) {
    std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

// A job file, as a timer runs it: its text as an editor on either system leaves it, a preview
// asked for on the command line, then the run itself.
TEST(Program, JobFile) {
    const std::string base = ::geteuid() == 0 ? TrustedBase() : "";
    if (::geteuid() == 0 && base.empty()) GTEST_SKIP() << "no folder here is root's alone all the way up";
    TempTree t(base);
    t.Build({File("src/old.log", 60), File("src/new.log", 0), File("src/sub/old.txt", 60), Folder("jobs")});
    const std::string job = t.Path("jobs/logs.job");
    ASSERT_TRUE(WriteFile(job, "\xEF\xBB\xBF# old logs into the archive\r\n" + t.Path("src") + "\r\n" +
                                   t.Path("dst") + "\r\n30\r\n*.log\r\n/auto\r\n\r\n"));
    const Outcome preview = RunKolvex({"/job:" + job, "/list"}, {}, t.Root());
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.err, "");
    EXPECT_EQ(preview.out, "would create\t" + t.Path("dst/") + "\nmove\t" + t.Path("src/old.log") + "\t" +
                               t.Path("dst/old.log") + "\n");
    const Outcome run = RunKolvex({"/job:" + job}, {}, t.Root());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(t.List(), (std::vector<std::string>{"dst/", "dst/old.log", "jobs/", "jobs/logs.job", "src/",
                                                  "src/new.log", "src/sub/", "src/sub/old.txt"}));
}

// A job file run as root is read only when no one but root could have written it or could
// change it. Where the unprivileged user 65534 owns or may write the file or a folder above it,
// or the job's name is a link, nothing runs: status 2, and the message says why.
TEST(Program, JobFileRunAsRootMustBeRootsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the check is made for root";
    const std::string base = TrustedBase();
    if (base.empty()) GTEST_SKIP() << "no folder here is root's alone all the way up";
    // Each case changes a tree of root's own; true when it could.
    struct Case {
        const char* name;
        std::function<bool(const TempTree&)> change;
        std::string why;  // ROOT stands for the tree's folder; empty: the job runs
    } cases[] = {
        {"root's alone", [](const TempTree&) { return true; }, ""},
        {"the file is 65534's",
         [](const TempTree& t) { return ::chown(t.Path("jobs/web.job").c_str(), 65534, 65534) == 0; },
         "the file belongs to user 65534, not to root"},
        {"65534 may write the file",
         [](const TempTree& t) {
             const std::string job = t.Path("jobs/web.job");
             return ::chmod(job.c_str(), 0646) == 0 &&
                    AsNobody([&] { return WriteFile(job, "/copy\n", true) ? 0 : 1; }) == 0;
         },
         "the file may be written by others than root (mode 0646)"},
        {"a folder above is 65534's",
         [](const TempTree& t) { return ::chown(t.Path("jobs").c_str(), 65534, 65534) == 0; },
         "the folder ROOT/jobs belongs to user 65534, not to root"},
        {"65534 may write a folder above, and puts a job there",
         [](const TempTree& t) {
             const std::string job = t.Path("jobs/web.job");
             return ::chmod(t.Path("jobs").c_str(), 0777) == 0 && ::unlink(job.c_str()) == 0 &&
                    AsNobody([&] { return WriteFile(job, t.Path("src") + "\n/d\n30\n\n/auto\n") ? 0 : 1; }) == 0;
         },
         "the folder ROOT/jobs may be written by others than root (mode 0777)"},
        {"the job's name is a link",
         [](const TempTree& t) {
             return ::rename(t.Path("jobs/web.job").c_str(), t.Path("jobs/real.job").c_str()) == 0 &&
                    ::symlink("real.job", t.Path("jobs/web.job").c_str()) == 0;
         },
         "the file is a symbolic link"},
        {"a link to 65534's folder on the way",
         [](const TempTree& t) {
             return ::rename(t.Path("jobs").c_str(), t.Path("theirs").c_str()) == 0 &&
                    ::chown(t.Path("theirs").c_str(), 65534, 65534) == 0 &&
                    ::symlink("theirs", t.Path("jobs").c_str()) == 0;
         },
         "the folder ROOT/theirs belongs to user 65534, not to root"},
    };
    for (const Case& c : cases) {
        TempTree t(base);
        t.Build({File("src/old.log", 60), Folder("jobs")});
        const std::string job = t.Path("jobs/web.job");
        ASSERT_TRUE(WriteFile(job, t.Path("src") + "\n" + t.Path("dst") + "\n30\n\n/auto\n"));
        ASSERT_EQ(::chmod(job.c_str(), 0644), 0);
        ASSERT_TRUE(c.change(t)) << c.name;
        const Outcome o = RunKolvex({"/job:" + job}, {}, t.Root());
        std::string why = c.why;
        if (const size_t at = why.find("ROOT"); at != std::string::npos) why.replace(at, 4, t.Root());
        if (why.empty()) {
            EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
            EXPECT_TRUE(t.Exists("dst/old.log")) << c.name;
            continue;
        }
        EXPECT_EQ(o.status, 2) << c.name;
        EXPECT_EQ(o.err, "kolvex: " + job + ": not read as root, since " + why + "\n") << c.name;
        EXPECT_TRUE(t.Exists("src/old.log")) << c.name;
        EXPECT_FALSE(t.Exists("dst")) << c.name;
    }
}

// Two runs over one tree at once: the second ends at once with status 4 and touches nothing, and
// the first, held up meanwhile by its record (a full pipe no one reads), then finishes as ever.
TEST(Program, OneRunPerTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "the lock folder of root's runs is /run/kolvex";
    TempTree t;
    t.Build({File("src/old.log", 60, "old"), File("src/new.log", 0)});
    struct stat root;
    ASSERT_EQ(::stat(t.Path("src").c_str(), &root), 0);
    char lockName[96];
    std::snprintf(lockName, sizeof lockName, "/run/kolvex/tree-%llx-%llx.lock", static_cast<unsigned long long>(root.st_dev),
                  static_cast<unsigned long long>(root.st_ino));
    int record[2];
    ASSERT_EQ(::pipe(record), 0);
    ::fcntl(record[1], F_SETPIPE_SZ, 4096);
    const int size = ::fcntl(record[1], F_GETPIPE_SZ);
    ::fcntl(record[1], F_SETFL, O_NONBLOCK);
    const std::string full(static_cast<size_t>(size), 'x');
    ASSERT_EQ(::write(record[1], full.data(), full.size()), size);
    ::fcntl(record[1], F_SETFL, 0);
    const std::string src = t.Path("src"), dst = t.Path("dst");
    const pid_t first = ::fork();
    if (first == 0) {
        ::dup2(record[1], 1);
        ::close(record[0]);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execl(KOLVEX_BINARY, KOLVEX_BINARY, src.c_str(), dst.c_str(), "30", "", "/auto", "/log", nullptr);
        ::_exit(127);
    }
    ::close(record[1]);
    // The lock is taken before the record's first line, which cannot be written yet.
    for (int i = 0; i < 6000 && ::access(lockName, F_OK) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::access(lockName, F_OK), 0) << "the first run took no lock";
    const Outcome second = RunKolvex({src, dst, "30", "", "/auto"}, {}, t.Root());
    EXPECT_EQ(second.status, 4);
    EXPECT_EQ(second.err, "kolvex: another run is sweeping " + src + "/; nothing was done\n");
    EXPECT_EQ(t.List(), (std::vector<std::string>{"src/", "src/new.log", "src/old.log"}));
    // A preview takes no lock, and sees the tree as it is.
    const Outcome preview = RunKolvex({src, dst, "30", "", "/auto", "/list"}, {}, t.Root());
    EXPECT_EQ(preview.status, 0);
    std::string drained, none;
    ReadBoth(record[0], drained, ::open("/dev/null", O_RDONLY), none);
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(t.Read("dst/old.log"), "old");
    EXPECT_NE(::access(lockName, F_OK), 0) << "the lock file is removed with the lock";
}

// A brake that the run would pass does nothing at all, and says what it would have done.
TEST(Program, BrakesOnMassChanges) {
    struct Case {
        std::vector<std::string> switches;
        int status;
        std::string err;
        bool done;
        int old = 3;  // old files beside one new one
    } cases[] = {
        {{"/max:2"}, 2, "kolvex: 3 files would be deleted (3 of them root's), more than /max:2 allows; nothing was done\n",
         false},
        {{"/max:3"}, 0, "", true},
        {{"/max:50%"}, 2,
         "kolvex: 3 files would be deleted (3 of them root's), more than /max:50% allows; nothing was done\n", false},
        {{"/max:75%"}, 0, "", true},
        {{"/max:101%"}, 2, "kolvex: Bad value \"/max:101%\": a number of files, a percentage up to 100 (10%), or a size such as 20G\n",
         false},
        {{"/max:2", "/list"}, 2,
         "kolvex: 3 files would be deleted (3 of them root's), more than /max:2 allows; the run would do nothing\n",
         false},
        {{"/max:3", "/list"}, 0, "", false},
        // By bytes, the files' lengths: one byte each here.
        {{"/max:2B"}, 2, "kolvex: 3 files (3 B) would be deleted (3 of them root's), more than /max:2B allows; nothing was done\n", false},
        {{"/max:3b"}, 0, "", true},
        {{"/max:1KiB"}, 0, "", true},
        {{"/max:0k"}, 2, "kolvex: 3 files (3 B) would be deleted (3 of them root's), more than /max:0k allows; nothing was done\n", false},
        {{"/max:2b", "/list"}, 2,
         "kolvex: 3 files (3 B) would be deleted (3 of them root's), more than /max:2b allows; the run would do nothing\n", false},
        // Once as a count and once as a size: each brakes; twice of one kind is an error.
        {{"/max:2", "/max:1K"}, 2, "kolvex: 3 files would be deleted (3 of them root's), more than /max:2 allows; nothing was done\n", false},
        {{"/max:3", "/max:2B"}, 2, "kolvex: 3 files (3 B) would be deleted (3 of them root's), more than /max:2B allows; nothing was done\n",
         false},
        {{"/max:100%", "/max:3B"}, 0, "", true},
        {{"/max:3B", "/max:5B"}, 2, "kolvex: \"/max\" switch can't be given twice\n", false},
        {{"/max:1", "/max:5%"}, 2, "kolvex: \"/max\" switch can't be given twice\n", false},
        {{"/max:3X"}, 2, "kolvex: Bad value \"/max:3X\": a number of files, a percentage up to 100 (10%), or a size such as 20G\n", false},
        {{"/max:99999999999999999999B"}, 2, "kolvex: Bad value \"/max:99999999999999999999B\": a number of files, a percentage up to 100 (10%), or a size such as 20G\n", false},
        // Counts as plain digits, for the scripts that read them.
        {{"/max:1000"}, 2,
         "kolvex: 1001 files would be deleted (1001 of them root's), more than /max:1000 allows; nothing was done\n",
         false, 1001},
    };
    for (const Case& c : cases) {
        TempTree t;
        std::vector<Node> tree = {File("new", 0)};
        for (int i = 0; i < c.old; ++i) tree.push_back(File("f" + std::to_string(i), 60));
        t.Build(tree);
        std::vector<std::string> args = {t.Root(), "/d", "30", "", "/auto"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const Outcome o = RunKolvex(args, {}, t.Root());
        EXPECT_EQ(o.status, c.status) << c.switches[0];
        EXPECT_EQ(o.err, c.err) << c.switches[0];
        EXPECT_EQ(t.List().size(), c.done ? 1u : static_cast<size_t>(c.old) + 1) << c.switches[0];
    }
}

// A run that frees space, as a scheduled job meets it: a goal met says nothing, one that cannot
// be met says how far short it stayed, and what cannot free anything is refused before anything
// is done. Sizes on disk depend on the file system, so the shortfalls are read, not fixed.
TEST(Program, SpaceGoals) {
    struct Case {
        std::vector<std::string> switches;
        int status;
        std::string err;   // exact; or with a "*" the beginning and the end around it
        size_t left;       // files left of the three old and the new
        std::string record;  // the end line's fields after the fourth, with /log
    } cases[] = {
        {{"/quota:1X"}, 2, "kolvex: Bad value \"/quota:1X\": a size: digits and B, K, M, G or T, such as 64k or 20GiB\n", 4, ""},
        {{"/free:101%"}, 2, "kolvex: Bad value \"/free:101%\": a size such as 20G, or a percentage up to 100 (15%)\n", 4, ""},
        {{"/free:"}, 2, "kolvex: Bad value \"/free:\": a size such as 20G, or a percentage up to 100 (15%)\n", 4, ""},
        {{"/quota:1G", "/free:5%"}, 2, "kolvex: \"/free\" switch can't be used with \"/quota\" switch\n", 4, ""},
        {{"/quota:1G", "/quota:2G"}, 2, "kolvex: \"/quota\" switch can't be given twice\n", 4, ""},
        // What goes to the trash stays on the file system: no space is freed.
        {{"/free:5%", "/trash"}, 2, "kolvex: \"/free\" switch can't be used with \"/trash\" switch\n", 4, ""},
        // The tree fits: nothing is done, and nothing said.
        {{"/quota:1T"}, 0, "", 4, ""},
        {{"/quota:1T", "/log"}, 0, "", 4, "freed=0\tshort=0"},
        {{"/quota:1T", "/list"}, 0, "kolvex: /quota:1T would be met: 0 B would be freed\n", 4, ""},
        // More than the old files hold: they all go, and the run says so.
        {{"/free:100%"}, 3, "kolvex: /free:100% not reached: * short, no more files old enough\n", 1, ""},
        {{"/quota:0", "/list"}, 3, "kolvex: /quota:0 would not be reached: * short, no more files old enough\n", 4, ""},
        {{"/quota:0", "/max:2"}, 2, "kolvex: 3 files would be deleted (3 of them root's), more than /max:2 allows; nothing was done\n", 4, ""},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("f1", 60, std::string(10000, 'a')), File("f2", 61, std::string(10000, 'b')),
                 File("sub/f3", 62, std::string(10000, 'c')), File("new", 0, std::string(10000, 'd'))});
        std::vector<std::string> args = {t.Root(), "/d", "30", "", "/auto"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const Outcome o = RunKolvex(args, {}, t.Root());
        const std::string what = c.switches[0] + (c.switches.size() > 1 ? " " + c.switches[1] : "");
        EXPECT_EQ(o.status, c.status) << what;
        const size_t star = c.err.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(o.err, c.err) << what;
        } else {
            EXPECT_EQ(o.err.substr(0, star), c.err.substr(0, star)) << what << ": " << o.err;
            EXPECT_TRUE(o.err.size() > c.err.size() && o.err.substr(o.err.size() - (c.err.size() - star - 1)) == c.err.substr(star + 1))
                << what << ": " << o.err;
        }
        size_t files = 0;
        for (const std::string& e : t.List()) files += e.back() != '/';
        EXPECT_EQ(files, c.left) << what;
        if (!c.record.empty()) {
            EXPECT_NE(o.out.find("\t" + c.record), std::string::npos) << what << ": " << o.out;
        }
    }
    // A copy frees nothing, nor does a move within one file system: refused, nothing done.
    for (const char* extra : {"/copy", ""}) {
        TempTree t;
        t.Build({File("src/old", 60, std::string(10000, 'a'))});
        std::vector<std::string> args = {t.Path("src"), t.Path("dst"), "30", "", "/auto", std::string(extra).empty() ? "/free:100%" : "/quota:0"};
        if (!std::string(extra).empty()) args.push_back(extra);
        const Outcome o = RunKolvex(args, {}, t.Root());
        EXPECT_EQ(o.status, 2) << extra;
        EXPECT_NE(o.err.find(std::string(extra).empty() ? "cannot be reached by moving within one file system"
                                                       : "cannot be reached by copying"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(t.List(), (std::vector<std::string>{"src/", "src/old"})) << extra;
    }
}
