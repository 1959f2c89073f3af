/*
 * Exercises the sweep engine with gtest cases. Each case builds a temporary tree of files with
 * chosen ages, contents and modes, runs Sweep or SweepFolder over it, and then checks the tree
 * left behind, the result string, the tally and the logs. FaultScope entries make chosen
 * file-system calls fail, and g_writer makes a write strike a source at a chosen call.
 * RecordingRecord turns each event the sweep emits into a line with paths relative to the tree's
 * root, so the lines can be compared and their order checked. Every case builds its own TempTree,
 * but g_writer and g_faults are globals that each case sets afresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FaultFixture.h"
#include "QvFileManip.h"
#include "TreeFixture.h"
#include "os.h"

namespace {

using Strings = std::vector<std::string>;

// A file's facts, a link's own.
os::FileInfo InfoOf(const std::string& path) {
    os::FileInfo info;
    // The false asks for the link itself rather than what it points to. The return value of
    // InfoPath is not checked, so this is used only on files the test has just made.
    os::InfoPath(path, false, info, nullptr);
    return info;
}

}  // namespace

// The five files past the cutoff are old.log, a/old.txt, a/b/old, .hidden (a leading dot spares
// nothing) and a/edge-old at 29.6 days. Every folder stays, whether emptied or already empty, and
// List marks folders with a trailing slash.
TEST(Sweep, DeletesExactlyTheOldFilesAndKeepsEveryFolder) {
    TempTree t;
    t.Build({File("src/old.log", 60), File("src/new.log", 1), File("src/a/old.txt", 31),
             File("src/a/b/old", 400), File("src/a/b/new", 0), Folder("src/empty"),
             File("src/.hidden", 90), File("src/a/edge-new", 29.4), File("src/a/edge-old", 29.6)});
    // The cutoff for 30 days lies 29.5 days before the fixture's noon: these two are just inside
    // and just outside it.
    const SweepRun run = Sweep(t.Path("src"), "", 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.List("src"), (Strings{"a/", "a/b/", "a/b/new", "a/edge-new", "empty/", "new.log"}));
    // Selected counts the five files above; none of them resisted deletion, so none is counted as
    // left.
    EXPECT_EQ(run.tally.selected, 5u);
    EXPECT_EQ(run.tally.left, 0u);
}

// The cutoff lies one day back, and the fresh files fall on the other side of it from the
// 40-day-old ones. In the second row, "*.TXT" still selects old.txt, so the test expects patterns
// to match regardless of case. In the last row, only fresh.txt is both new and a match, so it is
// the only file deleted.
TEST(Sweep, SelectsByDirectionAndExtension) {
    struct Case {
        bool olderThan;
        const char* extensions;
        Strings left;
    } cases[] = {
        {true, "", {"fresh.log", "fresh.txt"}},
        {true, "*.log;*.TXT", {"fresh.log", "fresh.txt", "old.dat", "old"}},
        {false, "", {"old", "old.dat", "old.log", "old.txt"}},
        {false, "*.txt", {"fresh.log", "old", "old.dat", "old.log", "old.txt"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("old.log", 40), File("old.txt", 40), File("old.dat", 40), File("old", 40),
                 File("fresh.log", -0.5), File("fresh.txt", -0.5)});
        // An empty destination means the selected files are deleted.
        EXPECT_EQ(Sweep(t.Root(), "", 1, c.extensions, c.olderThan).result, "OK");
        Strings want = c.left;
        // The table need not be written in order (the second row puts old.dat before old), because
        // both sides are compared sorted.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(t.List(), want) << c.olderThan << " " << c.extensions;
    }
}

// The destination gets only the folders that a moved file needs: c/ (its file is new) and empty/
// have no counterpart in dst. The emptied a/ and a/b/ stay in src.
TEST(Sweep, MovesIntoMirroredFoldersMadeOnDemand) {
    TempTree t;
    t.Build({File("src/a/b/x.log", 60, "deep", 0640), File("src/top", 60, "top"),
             File("src/c/new.log", 1), Folder("src/empty")});
    // Taken before the run, because the source path is gone afterwards.
    const os::FileInfo before = InfoOf(t.Path("src/a/b/x.log"));
    EXPECT_EQ(Sweep(t.Path("src"), t.Path("dst"), 30).result, "OK");
    EXPECT_EQ(t.List("dst"), (Strings{"a/", "a/b/", "a/b/x.log", "top"}));
    EXPECT_EQ(t.List("src"), (Strings{"a/", "a/b/", "c/", "c/new.log", "empty/"}));
    EXPECT_EQ(t.Read("dst/a/b/x.log"), "deep");
    const os::FileInfo after = InfoOf(t.Path("dst/a/b/x.log"));
    // Only whole seconds are compared, so a sub-second difference in the kept time does not fail
    // the test.
    EXPECT_EQ(after.mtime.sec, before.mtime.sec);
#ifndef _WIN32
    // The mode check is left out on Windows, whose permissions do not carry 0640.
    EXPECT_EQ(after.mode, 0640u);
#endif
}

// What becomes of one selected file, for every way the source and target can stand.
TEST(Sweep, FileOutcomes) {
    // Each row gives the source and target before the run and what the test expects of both
    // afterwards. The 0444 and 0400 modes make a file write-protected. In "move write-protected
    // source", the target ends with "data" and the source stays as well, and the file is counted
    // as left: the copy was made, but its source could not be removed.
    enum Mode { Delete, Move, Copy };
    struct Case {
        const char* what;
        Mode mode;
        int sourceMode;
        const char* target;  // existing target content, or null
        int targetMode;
        bool sourceStays;
        const char* targetAfter;  // null: no target
        bool left;                // counted as a file left as it was
    } cases[] = {
        {"delete", Delete, -1, nullptr, -1, false, nullptr, false},
        {"delete write-protected", Delete, 0444, nullptr, -1, true, nullptr, true},
        {"move", Move, -1, nullptr, -1, false, "data", false},
        {"move over a file", Move, -1, "old", -1, false, "data", false},
        {"move onto write-protected", Move, -1, "old", 0444, true, "old", true},
        {"move write-protected source", Move, 0444, nullptr, -1, true, "data", true},
        {"copy", Copy, -1, nullptr, -1, true, "data", false},
        {"copy over a file", Copy, -1, "old", 0600, true, "data", false},
        {"copy onto write-protected", Copy, -1, "old", 0400, true, "old", true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/f", 60, "data", c.sourceMode)});
        // A target file exists before the run only when the row gives its content.
        if (c.target) t.Build({File("dst/f", 0, c.target, c.targetMode)});
        // Delete passes no destination. The trailing flags select older files, and copy only for
        // Copy rows.
        const SweepRun run = Sweep(t.Path("src"), c.mode == Delete ? "" : t.Path("dst"), 30, "", true,
                                   c.mode == Copy);
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(t.Exists("src/f"), c.sourceStays) << c.what;
        if (c.sourceStays) {
            EXPECT_EQ(t.Read("src/f"), "data") << c.what;
        }
        EXPECT_EQ(t.Exists("dst/f"), c.targetAfter != nullptr) << c.what;
        if (c.targetAfter) {
            EXPECT_EQ(t.Read("dst/f"), c.targetAfter) << c.what;
        }
        EXPECT_EQ(run.tally.left, c.left ? 1u : 0u) << c.what;
        // The destination must hold exactly the expected target or nothing, so a refused or failed
        // transfer leaves no temporary file beside it.
        EXPECT_EQ(t.List("dst").size(), c.targetAfter ? 1u : 0u) << c.what << ": no temporary files";
    }
}

// A folder with the file's name in the destination blocks the move. The source stays and is
// counted as left, and the run still ends in OK.
TEST(Sweep, TargetFolderInTheWayKeepsTheFile) {
    TempTree t;
    t.Build({File("src/f", 60), Folder("dst/f")});
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_TRUE(t.Exists("src/f"));
    EXPECT_EQ(run.tally.left, 1u);
}

// The root's listing holds ., .., old, new and sub, and sub's listing holds ., .. and old2. That
// makes two folders repainted and two old files flipped to busy.
TEST(Sweep, WindowMomentsFollowTheWalk) {
    TempTree t;
    t.Build({File("old", 60), File("new", 0), File("sub/old2", 60)});
    RecordingWindow w;
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    // One repaint per folder, first of all; a busy flip after each selected file, each followed
    // by message processing; messages after each of the 5 + 3 entries, dots included.
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log[0], 'R');
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'R'), 2);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'B'), 2);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'P'), 8);
    // Every busy flip must be followed at once by message processing; the log is printed on
    // failure.
    for (size_t i = 0; i < run.log.size(); ++i)
        if (run.log[i] == 'B') {
            EXPECT_EQ(run.log[i + 1], 'P') << run.log;
        }
}

TEST(Sweep, MissingSourceTouchesNothing) {
    TempTree t;
    // Both a path that does not exist and an empty path must fail before the window is touched at
    // all.
    for (const std::string& src : {t.Path("nothing"), std::string()}) {
        RecordingWindow w;
        EXPECT_EQ(Sweep(src, "", 0, "", true, false, &w).result, "ERROR - Directory does not exist");
        EXPECT_EQ(w.log, "");
    }
}

// blocker is a regular file, so no folder can be made below it.
TEST(Sweep, DestinationThatCannotBeCreatedStopsAtTheFirstSelectedFile) {
    TempTree t;
    t.Build({File("blocker"), File("src/a/1", 60), File("src/a/2", 60), File("src/b/3", 60)});
    const SweepRun run = Sweep(t.Path("src"), t.Path("blocker/dst"), 30);
    EXPECT_EQ(run.result, "ERROR - Desintation Directory can't be created");
    // src still holds a/, a/1, a/2, b/ and b/3: nothing was moved.
    EXPECT_EQ(t.List("src").size(), 5u);
    // No file was marked busy, so the error came before the first selected file was acted on.
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'B'), 0);
}

// Anyone who may write in the tree can take a folder away between its listing and its entering:
// that must not stop the run for everyone else's files.
TEST(Sweep, FolderGoneBeforeItIsEnteredIsOneFolderNotSwept) {
    // The twelve old files at the root keep the walk going after top; the final listing shows them
    // deleted.
    TempTree t;
    t.Build({Folder("top/x"), Folder("top/y"), Folder("top/z"), File("top/x/f", 60),
             File("top/y/f", 60), File("top/z/f", 60)});
    for (int i = 0; i < 12; ++i) t.Build({File("late" + std::to_string(i), 60)});
    RecordingWindow w;
    bool removed = false;
    // The hook runs at each message step. The second repaint is top's, so the removal happens
    // after top is listed and before x, y or z is entered.
    w.onMessages = [&] {
        // At the first entry inside "top", whose listing already holds its sub-folders, take
        // them all away.
        if (!removed && std::count(w.log.begin(), w.log.end(), 'R') == 2) {
            for (const char* sub : {"top/x", "top/y", "top/z"}) std::filesystem::remove_all(fixture::PathOf(t.Path(sub)));
            removed = true;
        }
    };
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    EXPECT_TRUE(removed);
    EXPECT_EQ(run.result, "OK");
    // Each of the three vanished folders counts once as unreadable.
    EXPECT_EQ(run.tally.unreadable, 3u);
    EXPECT_EQ(t.List(), Strings{"top/"}) << "the rest of the tree is swept";
}

TEST(Sweep, FailedCopyKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    // Both kinds of copy failure must leave the same state.
    for (F e : {F::NoSpace, F::IO}) {
        TempTree t;
        t.Build({File("src/f", 60, "new data"), File("dst/f", 0, "old target"), File("src/g", 60, "g")});
        {
            // Renames fail as between file systems, so the move copies; the first copy fails.
            FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}, {os::testing::Call::CopyData, e}});
            const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
            EXPECT_EQ(run.result, "OK");
            // Both f and g are counted as left. dst then holds only f's old content, so no copy of
            // either was ever named in place.
            EXPECT_EQ(run.tally.left, 2u);
        }
        EXPECT_EQ(t.Read("src/f"), "new data");
        EXPECT_EQ(t.Read("dst/f"), "old target");
        EXPECT_EQ(t.List("dst"), Strings{"f"});
    }
}

// The move falls back to copying, and the flush of that copy fails. The copy is already in dst,
// but the source is not deleted and is counted as left.
TEST(Sweep, FailedFlushDeletesNoSource) {
    TempTree t;
    t.Build({File("src/f", 60, "data")});
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}, {os::testing::Call::Sync, F::IO}});
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.Read("src/f"), "data");
    EXPECT_EQ(t.Read("dst/f"), "data");
    EXPECT_EQ(run.tally.left, 1u);
}

// The writers of these tests write from the run's own thread, which a lease on the file would
// keep waiting: they are the cases of a runner that can have no lease, where the checks of the
// file's facts are all there is.
TEST(Sweep, FileWrittenDuringItsCopyStays) {
    // The rename fault forces a copy, and the lease fault means no lease is taken, so nothing
    // keeps the writer out.
    TempTree t;
    t.Build({File("src/app.log", 60, "line")});
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}, {os::testing::Call::Lease, F::NotPermitted}});
    // The writer strikes during the data copy and appends to the source; the false asks for an
    // append rather than a rewrite in place.
    g_writer = {os::testing::Call::CopyData, t.Path("src/app.log"), false};
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    // The appended data must still be in the source, since a move that deleted it would lose data
    // that was never copied.
    EXPECT_EQ(t.Read("src/app.log"), "line and more");
    EXPECT_EQ(run.tally.left, 1u);
}

// A file someone holds open for writing is still being written: it is neither moved nor
// copied, and the rest of its folder is.
TEST(Sweep, FileHeldOpenForWritingIsLeftInUse) {
    // Both a move and a copy-only run must leave the open file alone.
    for (bool copyOnly : {false, true}) {
        TempTree t;
        t.Build({File("src/app.log", 60, "line"), File("src/done.log", 60, "done")});
        // Opened in append mode and held open across the whole run, then closed before the checks.
        std::ofstream writer(fixture::PathOf(t.Path("src/app.log")), std::ios::app);
        ASSERT_TRUE(writer.is_open());
        FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}});  // so that the move copies
        const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, copyOnly);
        writer.close();
        EXPECT_EQ(run.result, "OK");
        EXPECT_EQ(run.tally.left, 1u) << (copyOnly ? "copy" : "move");
        EXPECT_EQ(t.Read("src/app.log"), "line");
        EXPECT_FALSE(t.Exists("dst/app.log")) << (copyOnly ? "copy" : "move");
        EXPECT_EQ(t.Read("dst/done.log"), "done");
    }
}

// A source changed during its copy, or after it and before its batch is flushed, keeps its new
// data; a copy of it is never named, so a good target stays as it was.
TEST(Sweep, ChangedSourceIsNeitherLostNorCopiedTorn) {
    using os::testing::Call;
    // Each row puts the writer at the data copy or at the flush. A rewrite in place replaces
    // "line" with "NNNN", which is the same four bytes, and puts the times back, so only the
    // change time reveals it.
    struct Case {
        const char* what;
        bool copyOnly;
        Call at;       // when the writer strikes
        bool inPlace;  // same size, times put back: only the change time tells
        const char* target;       // an existing good target, or null
        const char* targetAfter;  // null: no target
    } cases[] = {
        {"move, appended to during the copy", false, Call::CopyData, false, nullptr, nullptr},
        {"move over a good target, appended to during the copy", false, Call::CopyData, false, "good", "good"},
        {"move over a good target, rewritten in place during the copy", false, Call::CopyData, true, "good", "good"},
        {"copy, appended to during the copy", true, Call::CopyData, false, nullptr, nullptr},
        {"copy over a good target, appended to during the copy", true, Call::CopyData, false, "good", "good"},
        {"copy over a good target, rewritten in place during the copy", true, Call::CopyData, true, "good", "good"},
        {"move, appended to before its batch is flushed", false, Call::Sync, false, nullptr, "line"},
        {"move, rewritten in place before its batch is flushed", false, Call::Sync, true, nullptr, "line"},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/f", 60, "line"), Folder("dst")});
        if (c.target) t.Build({File("dst/f", 0, c.target)});
        // The extra numbers in the rename fault are kept as given.
        FaultScope faults({{Call::Rename, F::CrossDevice, 0, 1}, {Call::Lease, F::NotPermitted}});
        g_writer = {c.at, t.Path("src/f"), c.inPlace};
        const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, c.copyOnly);
        // The writer's path is cleared when it strikes, so a path that is still set means the row
        // tested nothing.
        EXPECT_TRUE(g_writer.path.empty()) << c.what << ": the writer never came";
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(run.tally.left, 1u) << c.what;
        EXPECT_EQ(t.Read("src/f"), c.inPlace ? "NNNN" : "line and more") << c.what;
        // In the flush rows, dst keeps the copy taken before the write ("line"). In every row the
        // source keeps its new data and is counted as left.
        EXPECT_EQ(t.List("dst"), c.targetAfter ? Strings{"f"} : Strings{}) << c.what;
        if (c.targetAfter) {
            EXPECT_EQ(t.Read("dst/f"), c.targetAfter) << c.what;
        }
    }
}

TEST(Sweep, DestinationInsideTheSourceIsNotSweptAgain) {
    TempTree t;
    t.Build({File("src/a", 60), File("src/sub/b", 60)});
    // The second pass runs over what the first left, where the old files now lie under src/out.
    // src/out/out never appearing shows that the destination is not walked as part of the source.
    for (bool copyOnly : {false, true}) {
        const SweepRun run = Sweep(t.Path("src"), t.Path("src/out"), 30, "", true, copyOnly);
        EXPECT_EQ(run.result, "OK");
        EXPECT_FALSE(t.Exists("src/out/out"));
        EXPECT_TRUE(t.Exists("src/out/a"));
        EXPECT_TRUE(t.Exists("src/out/sub/b"));
    }
}

TEST(Sweep, RelativeDestinationIsCreatedBelowTheCurrentFolder) {
    TempTree t;
    t.Build({File("src/f", 60)});
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The current folder is changed so that both paths are relative. It is restored right after
    // the run and before any check, so later tests start from the folder they had.
    std::filesystem::current_path(fixture::PathOf(t.Root()));
    // The two levels are joined with the platform separator, and both are made on demand.
    const SweepRun run = Sweep("src", std::string("archive") + os::kSep + "2026", 30);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(run.result, "OK");
    EXPECT_TRUE(t.Exists("archive/2026/f"));
}

TEST(Sweep, FilesVanishingDuringTheWalkAreSkipped) {
    TempTree t;
    std::vector<Node> nodes;
    // Fifty old files, all at the root, so they share one listing.
    for (int i = 0; i < 50; ++i) nodes.push_back(File("f" + std::to_string(i), 60));
    t.Build(nodes);
    RecordingWindow w;
    w.onMessages = [&] {
        // The hook fires once, when the log first holds two moments, early in the root's walk, and
        // removes every file before the sweep reaches it. The run must still end in OK with
        // nothing left.
        if (w.log.size() == 2)
            for (int i = 0; i < 50; ++i) std::filesystem::remove(fixture::PathOf(t.Path("f" + std::to_string(i))));
    };
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.List(), Strings{});
}

namespace {
// A record kept as "kind path [target] [reason]", the paths below the tree's root.
struct RecordingRecord : EventSink {
    // Rel strips this prefix. With the root "/t/x/", the path "/t/x/src/old" becomes "src/old".
    std::string root;  // with its separator
    Strings lines;
    std::string Rel(const std::string& path) const {
        // A path outside the root keeps its full form behind "outside:". Separators become '/', so
        // the expected lines read the same on every platform.
        std::string rel = path.rfind(root, 0) == 0 ? path.substr(root.size()) : "outside:" + path;
        std::replace(rel.begin(), rel.end(), os::kSep, '/');
        return rel;
    }
    // Always returns true, so a plain record never stops the walk.
    bool Keep(std::string line) {
        lines.push_back(std::move(line));
        return true;
    }
    // The three virtual hooks are the ones FailingRecord overrides to make a line fail after it is
    // kept.
    virtual bool Created(const std::string& folder) { return Keep("created " + Rel(folder)); }
    virtual bool Acted(const char* action, const std::string& source, const std::string& target) {
        return Keep(std::string(action) + " " + Rel(source) + (target.empty() ? "" : " " + Rel(target)));
    }
    virtual bool Left(const std::string& source, const std::string& reason) {
        return Keep("left " + Rel(source) + " " + reason);
    }
    // The value Take returns goes back to the sweep; a false one stops the walk, as
    // RecordThatCannotBeWrittenStopsTheWalk expects.
    bool Take(const Event& e) override {
        switch (e.kind) {
        case EventKind::Created: return Created(std::string(e.folder));
        case EventKind::Acted: return Acted(ActionWord(e.action), e.Path(), e.Target());
        case EventKind::Left: return Left(e.Path(), ReasonText(e));
        case EventKind::Unread: return Keep("unread " + Rel(std::string(e.folder)) + " " + ReasonText(e));
        case EventKind::Skipped: return Keep("skipped " + Rel(std::string(e.folder)) + " " + ReasonText(e));
        case EventKind::Removed: return Keep("removed " + Rel(std::string(e.folder)));
        case EventKind::Replaced: return Keep("replaced " + Rel(e.Path()));
        }
        // Kinds not named in the switch are accepted without a line.
        return true;
    }
};
}  // namespace

// Each kind of event gives its line, written where it happens: a folder's creation before the
// first file that goes into it, what a move did before why its source stayed.
TEST(Sweep, RecordTellsWhatBecameOfEachFile) {
    // The setup string is run in a shell. chown -h gives the link theirs to another owner, which
    // makes it "link not followed", while up points back at src and is "already swept". ro's move
    // is recorded as a copy and then as left, because the write-protected source could not be
    // removed.
    enum Mode { Delete, Move, Copy };
    const Fault crossDevice = {os::testing::Call::Rename, F::CrossDevice, 0, 1};
    struct Case {
        const char* what;
        Mode mode;
        std::vector<Node> tree;
        std::string dest;  // below the root
        std::vector<Fault> faults;
        const char* written;  // a file written to during a copy, or before a move's deletion
        std::string setup;  // a shell command run in the root; the case is skipped when it fails
        Strings lines;
    } cases[] = {
        {"a move",
         Move,
         {File("src/old", 60), File("src/new", 0), File("src/ro", 60, "x", 0444), File("src/a/b/deep", 60),
          File("src/kept/blocked", 60), File("dst/kept/blocked", 0, "t", 0444), File("src/dir/isdir", 60),
          Folder("dst/dir/isdir"), Link("src/link", "nowhere", 60), Link("src/up", "."), Link("src/theirs", "a")},
         "dst/",
         {},
         nullptr,
         "chown -h 65534 src/theirs",
         {"move src/old dst/old", "copy src/ro dst/ro", "left src/ro write-protected", "created dst/a/",
          "created dst/a/b/", "move src/a/b/deep dst/a/b/deep", "left src/kept/blocked target write-protected",
          "left src/dir/isdir target is a folder", "left src/link not a regular file",
          "skipped src/up already swept", "skipped src/theirs link not followed"}},
        {"a delete",
         Delete,
         {File("src/ro", 60, "x", 0444), File("src/f", 60), File("src/shut/g", 60)},
         "",
         {{os::testing::Call::Unlink, F::IO}, {os::testing::Call::Open, F::Denied, 1}},
         nullptr,
         "",
         {"left src/ro write-protected", "left src/f delete failed: " + FaultText(F::IO),
          "unread src/shut/ cannot read: " + FaultText(F::Denied)}},
        {"a copy into folders it makes, of a file still being written",
         Copy, {File("src/f", 60)}, "dst/new/", {}, "src/f", "",
         {"created dst/", "created dst/new/", "left src/f written to while copied"}},
        {"a move into a folder made by someone else between its open and the look",
         Move, {File("src/a/f", 60), Folder("dst")}, "dst/", {{os::testing::Call::Open, F::NotFound, 4, 1, "dst/a"}},  // the fifth open: dst/a
         nullptr, "", {"move src/a/f dst/a/f"}},
        {"a copy that fails", Copy, {File("src/f", 60), Folder("dst")}, "dst/", {{os::testing::Call::CopyData, F::IO}}, nullptr, "",
         {"left src/f copy failed: " + FaultText(F::IO)}},
        {"a copy onto itself", Copy, {File("src/f", 60), Link("dst", "src")}, "dst/", {}, nullptr, "",
         {"left src/f target is the file itself"}},
        {"a move to another file system, its source written to before its deletion",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice}, "src/f", "",
         {"copy src/f dst/f", "left src/f changed before it was deleted"}},
        {"a move to another file system, its source not deleted",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice, {os::testing::Call::Unlink, F::IO}}, nullptr, "",
         {"copy src/f dst/f", "left src/f delete failed: " + FaultText(F::IO)}},
        {"a move to a file system without extended attributes",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice, {os::testing::Call::SetAttr, F::Unsupported}},
         nullptr, "setfattr -n user.k -v v src/f && touch -d '60 days ago' src/f",
         {"move src/f dst/f", "left src/f attributes not kept: extended attributes"}},
    };
    // The platform filter drops rows that need links or a setup command.
    for (const Case& c : cases) {
#ifdef _WIN32
        // Wine cannot make links, and the set-ups are POSIX shell commands: those cases run there.
        if (!c.setup.empty() || std::any_of(c.tree.begin(), c.tree.end(), [](const Node& n) { return !n.link.empty(); }))
            continue;
#endif
        TempTree t;
        t.Build(c.tree);
        // Runs the setup from the tree's root with stderr dropped. A non-zero exit skips the row
        // instead of failing it.
        if (!c.setup.empty() && std::system(("cd '" + t.Root() + "' && " + c.setup + " 2>/dev/null").c_str()) != 0) {
            std::printf("skipped \"%s\": %s failed here\n", c.what, c.setup.c_str());
            continue;
        }
        RecordingRecord record;
        // The root ends with the separator, so Rel yields "src/f" and not "/src/f".
        record.root = t.Root() + os::kSep;
        RecordingWindow w;
        SweepTally tally;
        std::string result;
        const std::string src = t.Path("src/"), dst = c.dest.empty() ? "" : t.Path(c.dest);
        std::vector<Fault> struck = c.faults;
        // A fault's makes path is given relative to the root and is made absolute here.
        for (Fault& f : struck)
            if (!f.makes.empty()) f.makes = t.Path(f.makes);
        {
            FaultScope faults(struck);
            if (c.written) {
                // Copies are written to during the data copy, and moves at the flush before their
                // source would be deleted. Failing the lease lets the writer in.
                g_writer.at = c.mode == Copy ? os::testing::Call::CopyData : os::testing::Call::Sync;
                g_writer.path = t.Path(c.written);
                g_faults.push_back({os::testing::Call::Lease, F::NotPermitted});
            }
            // Called directly, so the test can pass its own window, tally and record, with the
            // cutoff thirty days before the fixture's day.
            SweepFolder(src, dst, src, CutoffFromDays(FixtureToday(), 30), "", true, c.mode == Copy, result, w,
                        &tally, &record);
        }
        EXPECT_EQ(result, "OK") << c.what;
        // In the order of the events, which follows the file system's listing order.
        auto starts = [](const std::string& line, const std::string& with) { return line.rfind(with, 0) == 0; };
        for (size_t i = 0; i < record.lines.size(); ++i) {
            const std::string& line = record.lines[i];
            // "created " is eight characters. No earlier line may name a path that starts with the
            // new folder; for "created dst/a/", no earlier line may contain " dst/a/".
            if (starts(line, "created ")) {
                for (size_t k = 0; k < i; ++k) {
                    EXPECT_EQ(record.lines[k].find(" " + line.substr(8)), std::string::npos)
                        << c.what << ": " << record.lines[k] << " before " << line;
                }
            }
            if (!starts(line, "left ")) continue;
            // "left " is five characters, and the source runs up to the next space.
            const std::string source = line.substr(5, line.find(' ', 5) - 5);
            for (size_t k = 0; k < record.lines.size(); ++k) {
                if (starts(record.lines[k], "copy " + source + " ") || starts(record.lines[k], "move " + source + " ")) {
                    // A left line must come directly after the copy or move line for the same
                    // source.
                    EXPECT_EQ(k + 1, i) << c.what << ": " << line << " right after what was done";
                }
            }
        }
        uint64_t left = 0;
        for (const std::string& line : record.lines)
            left += line.rfind("left ", 0) == 0 && line.find("attributes not kept") == std::string::npos;
        EXPECT_EQ(tally.left, left) << c.what << ": every file left has its line";
        // Compared sorted, because the listing order of the file system decides the order of the
        // events.
        Strings sorted = record.lines, expected = c.lines;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << c.what;
    }
}

// A record that cannot keep a line stops the walk there: what it could not record is the last
// thing done, and each level's queued deletions are dropped, their sources kept.
TEST(Sweep, RecordThatCannotBeWrittenStopsTheWalk) {
    // Fails the n-th created or acted line, in whichever order the files come.
    struct FailingRecord : RecordingRecord {
        // Chooses which kind of line counts toward failAt. Left lines never count, but any call
        // after the failure is noted.
        bool created = false;  // the kind of line that fails: created, or acted
        size_t failAt = 0;
        size_t seen = 0;
        bool failed = false, calledAfter = false;
        // With failAt 3 for acted lines, the third acted line returns false, and every line after
        // it also returns false and sets calledAfter.
        bool Answer(bool ofKind) {
            calledAfter |= failed;
            failed |= ofKind && ++seen == failAt;
            return !failed;
        }
        // The base call runs first, so the failing line is still kept in lines.
        bool Created(const std::string& f) override { return RecordingRecord::Created(f) && Answer(created); }
        bool Acted(const char* a, const std::string& s, const std::string& t) override {
            return RecordingRecord::Acted(a, s, t) && Answer(!created);
        }
        bool Left(const std::string& s, const std::string& r) override { return RecordingRecord::Left(s, r) && Answer(false); }
    };
    enum Mode { Delete, Move, MoveAcross };
    // sourcesLeft counts files, not folders, still in src. For "a move, at the line of the first
    // folder it made", dst/ is the first folder created, before any file goes into it, so all six
    // stay.
    struct Case {
        const char* what;
        Mode mode;
        bool created;
        size_t failAt;
        size_t sourcesLeft;  // of the six
    } cases[] = {
        {"a delete, at its first line", Delete, false, 1, 5},
        {"a delete, at its third line", Delete, false, 3, 3},
        {"a move, at the line of the first folder it made", Move, true, 1, 6},
        {"a move, at its second file", Move, false, 2, 4},
        {"a move to another file system, at its first deletion", MoveAcross, false, 1, 5},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/a", 60), File("src/b", 60), File("src/c", 60), File("src/d/e", 60), File("src/d/f", 60),
                 File("src/g", 60)});
        FailingRecord record;
        record.root = t.Path("");
        record.failAt = c.failAt;
        record.created = c.created;
        RecordingWindow w;
        SweepTally tally;
        std::string result;
        const std::string src = t.Path("src/"), dst = c.mode == Delete ? "" : t.Path("dst/");
        {
            // Only MoveAcross makes renames fail as if between file systems.
            FaultScope faults({{os::testing::Call::Rename, c.mode == MoveAcross ? F::CrossDevice : F::None}});
            SweepFolder(src, dst, src, CutoffFromDays(FixtureToday(), 30), "", true, false, result, w, &tally,
                        &record);
        }
        EXPECT_EQ(result, "OK") << c.what;
        EXPECT_TRUE(record.failed) << c.what;
        EXPECT_FALSE(record.calledAfter) << c.what << ": nothing written after the line that failed";
        size_t sources = 0;
        // Entries without a trailing slash are files.
        for (const std::string& e : t.List("src")) sources += e.back() != '/';
        EXPECT_EQ(sources, c.sourcesLeft) << c.what;
    }
}

