/*
 * Tests DirExists and MakeDirs against trees that TempTree builds, covering links, odd paths and
 * relative paths. The permission cases run through AsNobody, with the lambda turning the call's
 * bool into 0 or 1 for the test to compare. Each test builds its own tree, so no state passes
 * between them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "QvFileManip.h"
#include "PosixFixture.h"
#include "TreeFixture.h"

TEST(Folders, DirExistsAnswersForFoldersAndFollowsLinks) {
    TempTree t;
    t.Build({Folder("dir"), File("file"), Link("link", "dir"), Link("dangling", "nothing"),
             Link("loop", "loop"), Link("filelink", "file")});
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {t.Path("dir"), true},       {t.Path("dir/"), true},        {t.Path("file"), false},
        {t.Path("missing"), false},  {t.Path("file/sub"), false},   {"", false},
        {t.Path("link"), true},      {t.Path("link/"), true},       {t.Path("dangling"), false},
        {t.Path("loop"), false},     {t.Path("filelink"), false},   {"/", true},
        {t.Path(std::string(300, 'n')), true},  // a name too long may still be a folder
    };
    for (const Case& c : cases) EXPECT_EQ(DirExists(c.path), c.exists) << c.path;
}

TEST(Folders, DirExistsAsUnprivilegedUser) {
    TempTree t;
    t.Build({Folder("closed", 0700), Folder("closed/inner"), Folder("shut", 0000),
             Link("toshut", "shut")});
    // Denied a look inside: the folder may still be there, so it counts as existing.
    EXPECT_EQ(AsNobody([&] { return DirExists(t.Path("closed/inner")) ? 0 : 1; }), 0);
    // Here even a name that was never built inside "closed" is expected to count as a folder.
    EXPECT_EQ(AsNobody([&] { return DirExists(t.Path("closed/nothing")) ? 0 : 1; }), 0);
    // A link whose target cannot be opened does not.
    EXPECT_EQ(AsNobody([&] { return DirExists(t.Path("toshut")) ? 0 : 1; }), 1);
    // "shut" has mode 0000 in a readable parent and still counts as a folder, unlike the link to
    // it checked just above.
    EXPECT_EQ(AsNobody([&] { return DirExists(t.Path("shut")) ? 0 : 1; }), 0);
}

TEST(Folders, MakeDirsCreatesEveryMissingLevel) {
    TempTree t;
    t.Build({File("file"), Folder("have")});
    EXPECT_TRUE(MakeDirs(t.Path("a/b/c")));
    EXPECT_TRUE(DirExists(t.Path("a/b/c")));
    EXPECT_TRUE(MakeDirs(t.Path("have/x/")));
    // The doubled separator is read as one, so this makes "d/e" and not an empty level.
    EXPECT_TRUE(MakeDirs(t.Path("d//e")));
    EXPECT_TRUE(DirExists(t.Path("d/e")));
    EXPECT_TRUE(MakeDirs("/"));
    EXPECT_TRUE(MakeDirs(t.Path("have")));
    // An empty text fails, while "/" above succeeds because an existing level counts as made.
    EXPECT_FALSE(MakeDirs(""));
    EXPECT_FALSE(MakeDirs(t.Path("file/sub")));
    EXPECT_FALSE(DirExists(t.Path("file/sub")));

    // Relative texts are created below the current folder, first level included.
    char cwd[PATH_MAX];
    // The current folder belongs to the whole process, so it is restored before anything is
    // checked; a failed check must not leave the process inside a tree that is about to be
    // removed.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(t.Root().c_str()), 0);
    const bool made = MakeDirs("out/sub") && MakeDirs("ab/cd");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(made);
    EXPECT_TRUE(DirExists(t.Path("out/sub")));
    EXPECT_TRUE(DirExists(t.Path("ab/cd")));
}

TEST(Folders, MakeDirsFailsCleanlyWithoutWriteAccess) {
    TempTree t;
    t.Build({Folder("ro", 0555)});
    // "ro" is 0555, so nobody cannot create "a". The check after this one shows that the failure
    // leaves no partial level behind.
    EXPECT_EQ(AsNobody([&] { return MakeDirs(t.Path("ro/a/b")) ? 0 : 1; }), 1);
    EXPECT_FALSE(DirExists(t.Path("ro/a")));
}
