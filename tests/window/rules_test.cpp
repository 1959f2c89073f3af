// The window's rules through a fake window: no toolkit, and every moment of a sweep under the
// test's control, so nested runs and closing during a run can be staged exactly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>

#include "FormLogic.h"
#include "Headless.h"
#include "Listing.h"
#include "TreeFixture.h"

namespace {

// What standard error says of a run whose source folder is not there.
std::string NoFolderLine(std::string folder) {
    if (folder.back() != os::kSep) folder += os::kSep;
    os::Error err;
    os::OpenRoot(folder, &err, nullptr);
    return "kolvex: " + kResultNoDirectory + ": " + EscapeName(folder) + " (" + os::ErrorText(err) + ")\n";
}

struct ShownBox {
    BoxKind kind;
    std::string text;
    std::string title;
};

// Behaves as a toolkit does: a changed text or box state reports itself at once, and the two
// direction buttons exclude each other.
class FakeWindow : public FormPort, public LineOutput {
public:
    FormLogic* logic = nullptr;
    std::string fields[4];
    bool older = false, newer = false, copyOnly = false;
    std::string caption;
    bool daysFocused = false;
    bool closed = false;
    std::string errors;
    std::vector<ShownBox> boxes;
    std::deque<Answer> answers;            // for questions; boxes that only inform get OK
    std::function<void()> duringSweep;     // runs once, at the first message pause of a sweep
    std::vector<std::string> listed;
    size_t listRoom = SIZE_MAX;            // lines the list output takes before it fails

    std::string Text(Field f) const override { return fields[static_cast<int>(f)]; }
    void SetText(Field f, const std::string& t) override {
        std::string& field = fields[static_cast<int>(f)];
        if (field == t) return;
        field = t;
        if (f == Field::Dest) logic->DestEditChange();
    }
    bool Checked(Toggle t) const override {
        return t == Toggle::OlderThan ? older : t == Toggle::NewerThan ? newer : copyOnly;
    }
    void SetChecked(Toggle t, bool on) override {
        if (t == Toggle::CopyOnly) {
            if (copyOnly == on) return;
            copyOnly = on;
            logic->copyonlycheckClick();
            return;
        }
        bool& mine = t == Toggle::OlderThan ? older : newer;
        bool& other = t == Toggle::OlderThan ? newer : older;
        mine = on;
        if (on) other = false;
    }
    void SetCaption(const std::string& c) override { caption = c; }
    void FocusDays() override { daysFocused = true; }
    Answer ShowBox(BoxKind kind, const std::string& text, const std::string& title) override {
        boxes.push_back({kind, text, title});
        if (kind != BoxKind::Confirmation) return Answer::OK;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return Answer::No;
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void CloseForm() override { closed = true; }
    void WriteError(const std::string& text) override { errors += text + "\n"; }
    // Standard output: a record's lines are pushed out at once, a list's kept back.
    LineOutput& Output() override { return *this; }
    bool Line(std::string_view line, bool now) override {
        std::vector<std::string>& lines = now ? recorded : listed;
        if (lines.size() >= (now ? recordRoom : listRoom)) return false;
        lines.emplace_back(line);
        return true;
    }
    bool Flush() override { return true; }
    std::vector<std::string> recorded;
    size_t recordRoom = SIZE_MAX;
    void RepaintWindow() override {}
    void FlipBusy() override {}
    void ProcessMessages() override {
        if (!duringSweep) return;
        auto once = std::move(duringSweep);
        duringSweep = nullptr;
        once();
    }
};

// Standard error and output of a run without a display, kept where the fake window keeps its own.
class FakeTerminal : public Terminal {
public:
    explicit FakeTerminal(FakeWindow& window) : window_(window) {}
    void WriteError(const std::string& text) override { window_.WriteError(text); }
    LineOutput& Output() override { return window_; }

private:
    FakeWindow& window_;
};

// The window's rules through the fake window; headless, the run without a display, which runs
// (or refuses to) as soon as it has its command line.
struct Rig {
    FakeWindow window;
    FormLogic logic;
    const bool headless;
    FakeTerminal terminal{window};
    ExitStatus headlessStatus = ExitStatus::Success;
    bool ran = false;
    explicit Rig(bool headless = false) : logic(window), headless(headless) { window.logic = &logic; }
    void Create(std::vector<std::string> params) {
        params.insert(params.begin(), "kolvex");
        if (!headless) return logic.FormCreate(params);
        headlessStatus = RunUnattended(ReadParameters(params), terminal);
        ran = window.closed = true;
    }
    void Activate() {
        if (!headless) logic.FormActivate();
    }
    ExitStatus Status() const { return headless ? headlessStatus : logic.Status(); }
    bool Finished() const { return headless ? ran : logic.Finished(); }
};

}  // namespace

// Which status a whole session ends with, and what it told standard error. SRC, DST and NONE
// stand for folders of the case's own tree.
TEST(Rules, ExitStatusOfASession) {
    struct Case {
        const char* name;
        bool headless;
        std::vector<std::string> params;
        bool clickAfterwards;  // a person presses the button once the window is up
        ExitStatus status;
        bool finished;         // the program closed the window itself
        std::string errors;
        size_t boxes;
        bool moved;
    } cases[] = {
        {"unattended OK", false, {"SRC", "DST", "30", "", "/auto"}, false, ExitStatus::Success,
         true, "", 0, true},
        {"unattended error", false, {"NONE", "DST", "30", "", "/auto"}, false,
         ExitStatus::SweepError, true, "NOFOLDER", 0, false},
        {"interactive run", false, {"SRC", "DST", "30"}, true, ExitStatus::Success, false, "", 1,
         true},
        {"parameter error shown, window left open", false,
         {"SRC", "/d", "30", "", "/copy", "/auto"}, false, ExitStatus::NeedsPerson, false, "", 1,
         false},
        {"days left for a person", false, {"SRC", "DST", "abc", "", "/auto"}, false,
         ExitStatus::NeedsPerson, false, "", 0, false},
        {"headless without /auto", true, {"SRC", "DST", "30"}, false, ExitStatus::NeedsPerson,
         true,
         "kolvex: there is no display to show the window on, so nothing was done; add \"/auto\" "
         "to run unattended\n",
         0, false},
        {"headless parameter error", true, {"SRC", "/d", "30", "", "/auto", "/copy"}, false,
         ExitStatus::NeedsPerson, true, "kolvex: " + kCopyNeedsDestination + "\n", 0, false},
        {"headless days", true, {"SRC", "DST", " 30 ", "", "/auto"}, false,
         ExitStatus::NeedsPerson, true,
         "kolvex: \" 30 \" is not a number of days, so nothing was done; a blank after the number\n", 0, false},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/old.log", 60)});
        std::vector<std::string> params = c.params;
        for (std::string& p : params) {
            if (p == "SRC") p = t.Path("src");
            if (p == "DST") p = t.Path("dst");
            if (p == "NONE") p = t.Path("none");
        }
        Rig rig(c.headless);
        rig.Create(params);
        if (!rig.Finished()) rig.Activate();
        if (c.clickAfterwards) rig.logic.Button1Click();
        EXPECT_EQ(rig.Status(), c.status) << c.name;
        EXPECT_EQ(rig.Finished(), c.finished) << c.name;
        EXPECT_EQ(rig.window.closed, c.finished) << c.name;
        EXPECT_EQ(rig.window.errors, c.errors == "NOFOLDER" ? NoFolderLine(t.Path("none")) : c.errors) << c.name;
        EXPECT_EQ(rig.window.boxes.size(), c.boxes) << c.name;
        EXPECT_EQ(t.Exists("dst/old.log"), c.moved) << c.name;
        EXPECT_NE(t.Exists("src/old.log"), c.moved) << c.name;
    }
}

// An unattended run that stopped at its days is finished by a person; it still closes itself.
TEST(Rules, UnattendedRunFinishedByHand) {
    TempTree t;
    t.Build({File("src/old.log", 60)});
    Rig rig;
    rig.Create({t.Path("src"), t.Path("dst"), "3O", "", "/AUTO"});
    rig.Activate();
    EXPECT_TRUE(rig.window.daysFocused);
    EXPECT_FALSE(rig.window.closed);
    rig.window.fields[static_cast<int>(Field::Days)] = "30";
    rig.logic.Button1Click();
    EXPECT_TRUE(rig.window.closed);
    EXPECT_TRUE(rig.window.boxes.empty());
    EXPECT_EQ(rig.Status(), ExitStatus::Success);
    EXPECT_TRUE(t.Exists("dst/old.log"));
    // Activation comes once in a program's life.
    rig.Activate();
    EXPECT_EQ(rig.Status(), ExitStatus::Success);
}

// A field of blanks names no folder: the run deletes, as the "&Delete" caption said, and no
// folder of blanks appears, not even below the current folder.
TEST(Rules, BlankDestinationDeletes) {
    TempTree t;
    t.Build({File("src/old.log", 60), File("src/new.log", 0)});
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(fixture::PathOf(t.Root()));
    Rig rig;
    rig.Create({t.Path("src"), "", "-30"});
    rig.window.SetText(Field::Dest, "  \t");
    EXPECT_EQ(rig.window.caption, "&Delete");
    rig.window.answers = {Answer::Yes};
    rig.logic.Button1Click();
    ASSERT_EQ(rig.window.boxes.size(), 2u);
    EXPECT_EQ(rig.window.boxes[0].text, "Are you sure you want to DELETE the\r files NEWER than 30 days?");
    EXPECT_EQ(rig.window.boxes[1].title, "Delete Results");
    EXPECT_EQ(rig.window.boxes[1].text, "OK");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(t.List(), (std::vector<std::string>{"src/", "src/old.log"}));
    EXPECT_EQ(rig.window.fields[static_cast<int>(Field::Dest)], "  \t");
}

TEST(Rules, ConfirmationShowsTheSizeOfTheAge) {
    struct Case {
        const char* days;
        const char* shown;
    } cases[] = {{"-5", "5"}, {"5", "5"}, {"$1E", "30"}, {"-2147483648", "2147483648"}, {"0", "0"}};
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/new.log", 0)});
        Rig rig;
        rig.Create({t.Path("src"), "", "-1"});
        rig.window.fields[static_cast<int>(Field::Days)] = c.days;
        rig.window.answers = {Answer::No};
        rig.logic.Button1Click();
        ASSERT_EQ(rig.window.boxes.size(), 1u) << c.days;
        EXPECT_EQ(rig.window.boxes[0].text,
                  std::string("Are you sure you want to DELETE the\r files NEWER than ") + c.shown +
                      " days?");
        EXPECT_EQ(rig.window.boxes[0].title, "Delete NEWER files?..");
        EXPECT_TRUE(t.Exists("src/new.log")) << c.days;
        EXPECT_EQ(rig.window.fields[static_cast<int>(Field::Source)], t.Path("src") + os::kSep);
    }
}

// A click during a run starts a second run inside the first; a close during a run waits until
// the run, its result box included, is over.
TEST(Rules, NestedRunsAndClosingDuringARun) {
    TempTree t;
    t.Build({File("src/a.log", 60), File("src/b.txt", 60)});
    Rig rig;
    rig.Create({t.Path("src"), t.Path("dst"), "30", "*.log"});
    rig.window.duringSweep = [&] {
        rig.window.SetText(Field::Dest, "");
        rig.window.SetText(Field::FileType, "*.txt");
        rig.logic.Button1Click();
        EXPECT_FALSE(rig.logic.MayClose());
        EXPECT_FALSE(rig.window.closed);
    };
    rig.logic.Button1Click();
    ASSERT_EQ(rig.window.boxes.size(), 2u);
    EXPECT_EQ(rig.window.boxes[0].title, "Delete Results");
    EXPECT_EQ(rig.window.boxes[1].title, "Move Results");
    EXPECT_TRUE(rig.window.closed);
    // The outer run kept the fields it started with.
    EXPECT_EQ(t.List(), (std::vector<std::string>{"dst/", "dst/a.log", "src/"}));
    EXPECT_EQ(rig.Status(), ExitStatus::Success);
}

// Of nested unattended runs the worst outcome is the program's.
TEST(Rules, NestedUnattendedRunsReportTheWorst) {
    TempTree t;
    t.Build({File("src/a.log", 60), File("src/sub/b.log", 60)});
    Rig rig;
    rig.Create({t.Path("src"), t.Path("dst"), "30", "", "/auto"});
    rig.window.duringSweep = [&] {
        rig.window.SetText(Field::Source, t.Path("missing"));
        rig.logic.Button1Click();
        EXPECT_FALSE(rig.window.closed);
    };
    rig.Activate();
    EXPECT_TRUE(rig.window.closed);
    EXPECT_EQ(rig.Status(), ExitStatus::SweepError);
    EXPECT_EQ(rig.window.errors, NoFolderLine(t.Path("missing")));
    EXPECT_TRUE(t.Exists("dst/sub/b.log"));
}

// Place 5 and every place after it hold known switches or nothing; anything else there is a
// parameter error: one box with a line for each error in place order, and no run starts by
// itself. Without a display the same errors go to standard error, each a line of its own that
// starts with "kolvex: ", as every other message does.
TEST(Rules, SwitchesAndParameterErrors) {
    const std::string copyLine = "\"/d\" switch can't be used with \"/copy\" switch";
    // How the command line names every file: "" on POSIX, *.* on Windows, where "" is no parameter.
    const std::string every = os::kEveryFileParameter;
    struct Case {
        const char* dest;
        std::vector<std::string> switches;  // from place 4 (the extensions) on
        std::vector<std::string> errors;    // empty: no box
        bool autoRun, copyOnly, listOnly;
    } cases[] = {
        {"/t", {"", "/list"}, {}, false, false, true},
        {"/t", {"", "", "/LIST"}, {}, false, false, true},
        {"/t", {"", "", "", "/List"}, {}, false, false, true},
        {"/t", {"", "/copy", "/auto", "/list"}, {}, true, true, true},
        {"/t", {"", "/list", "/auto"}, {}, true, false, true},
        {"/t", {"", "", "/auto"}, {}, true, false, false},
        {"/t", {"", "", "", "/auto"}, {}, true, false, false},
        {"/t", {"", "", "", "/copy"}, {}, false, true, false},
        {"/t", {"", "/AUTO", "/auto"}, {}, true, false, false},
        {"/t", {"", "/copy", "/Copy", "/COPY"}, {}, false, true, false},
        // Places after 7 are switch places like the others.
        {"/t", {"", "", "", "", "/list"}, {}, false, false, true},
        {"/t", {"", "/auto", "", "", "", "", "", "", "", "/copy"}, {}, true, true, false},
        {"/t", {"", "--list"}, {"Unknown switch \"--list\""}, false, false, false},
        {"/t", {"", "/list "}, {"Unknown switch \"/list \""}, false, false, false},
        {"/t", {"", "/preview", "/auto"}, {"Unknown switch \"/preview\""}, false, false, false},
        {"/t", {"", "/listing"}, {"Unknown switch \"/listing\""}, false, false, false},
        {"/t", {"", " "}, {"Unknown switch \" \""}, false, false, false},
        // A flag takes no value, not even an empty one.
        {"/t", {"", "/auto:yes"}, {"Bad value \"/auto:yes\": /auto takes no value"}, false, false, false},
        {"/t", {"", "/list", "/AUTO:"}, {"Bad value \"/AUTO:\": /auto takes no value"}, false, false, true},
        // A bad value says what would do.
        {"/t", {"", "/threads:0"}, {"Bad value \"/threads:0\": a number from 1 to 64"}, false, false, false},
        {"/t", {"", "/keep:0"}, {"Bad value \"/keep:0\": a number of files, at least 1"}, false, false, false},
        {"/t", {"", "/keep"}, {"Bad value \"/keep\": /keep:N, with N a number of files, at least 1"}, false, false, false},
        {"/t", {"", "/max:101%"},
         {"Bad value \"/max:101%\": a number of files, a percentage up to 100 (10%), or a size such as 20G"}, false, false, false},
        {"/t", {"", "/time:birth"},
         {"Bad value \"/time:birth\": modified, accessed, changed or created (m, a, c, b)"}, false, false, false},
        {"/t", {"", "/exclude:a[b"},
         {"Bad value \"/exclude:a[b\": a [ that is never closed (a literal [ is written [[])"}, false, false, false},
        {"/t", {"", "/include:"}, {"Bad value \"/include:\": an empty pattern"}, false, false, false},
        // Without the "" for every file, the switches move a place forward: the first of them
        // is where the extensions go, which it says, and the others are still read.
        {"/t", {"/auto", "/list"},
         {"\"/auto\" is where the extensions go; give " + every + " for every file"}, false, false, true},
        {"/t", {"/Exclude:*.log"},
         {"\"/Exclude:*.log\" is where the extensions go; give " + every + " for every file"}, false, false, false},
        // The known switches still fill the window a person then finds.
        {"/t", {"", "/auto", "/list", "/copy", "/x"}, {"Unknown switch \"/x\""}, false, true, true},
        {"/d", {"", "/copy", "/auto"}, {copyLine}, false, false, false},
        {"/d", {"", "/copy", "/copy"}, {copyLine}, false, false, false},
        {"/d", {"", "x", "/COPY", "/y", "z", "/auto", "/copy:x"},
         {"Unknown switch \"x\"", copyLine, "Unknown switch \"/y\"", "Unknown switch \"z\"",
          "Bad value \"/copy:x\": /copy takes no value"},
         false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> params = {"/s", c.dest, "30"};
        params.insert(params.end(), c.switches.begin(), c.switches.end());
        std::string name;
        for (const std::string& p : params) name += "[" + p + "]";

        Rig rig;
        rig.Create(params);
        EXPECT_EQ(rig.logic.AutoRun(), c.autoRun) << name;
        EXPECT_EQ(rig.window.copyOnly, c.copyOnly) << name;
        EXPECT_EQ(rig.logic.ListOnly(), c.listOnly) << name;
        EXPECT_FALSE(rig.Finished()) << name;
        if (c.errors.empty()) {
            EXPECT_TRUE(rig.window.boxes.empty()) << name;
            continue;
        }
        std::string box = "Parameter Error!\r\n", lines;
        for (const std::string& e : c.errors) box += "\r\n" + e, lines += "kolvex: " + e + "\n";
        ASSERT_EQ(rig.window.boxes.size(), 1u) << name;
        EXPECT_EQ(rig.window.boxes[0].kind, BoxKind::ParameterError) << name;
        EXPECT_EQ(rig.window.boxes[0].title, "Kolvex - Error") << name;
        EXPECT_EQ(rig.window.boxes[0].text, box) << name;

        Rig headless(true);
        headless.Create(params);
        EXPECT_EQ(headless.window.errors, lines) << name;
        EXPECT_TRUE(headless.window.boxes.empty()) << name;
        EXPECT_TRUE(headless.Finished()) << name;
        EXPECT_EQ(headless.Status(), ExitStatus::NeedsPerson) << name;
    }
}

// A preview in the window: the button lists instead of acting, asks nothing, and its box says
// what the run would have given and that nothing changed.
TEST(Rules, PreviewInTheWindow) {
    TempTree t;
    t.Build({File("src/new.log", 0), File("src/old.log", 60), File("src/ro.log", 0, "x", 0444)});
    Rig rig;
    rig.Create({t.Path("src"), "/d", "-30", "", "/list"});
    const std::vector<std::string> before = t.List();
    rig.logic.Button1Click();
    EXPECT_EQ(t.List(), before);
    EXPECT_EQ(rig.window.listed, std::vector<std::string>{"delete\t" + EscapeName(t.Path("src/new.log"))});
    ASSERT_EQ(rig.window.boxes.size(), 1u) << "no question before a preview";
    EXPECT_EQ(rig.window.boxes[0].title, "Delete Results");
    EXPECT_EQ(rig.window.boxes[0].text,
              "OK\r\n\r\nPreview only: nothing was changed. 1 file would be acted on, 1 file left "
              "as it is; the list is on standard output.");
    EXPECT_EQ(rig.Status(), ExitStatus::Success);
    EXPECT_FALSE(rig.window.closed);
}

// An unattended run that answers "OK" still fails a scheduled job when it left selected files
// where they were; standard error gives the count.
TEST(Rules, FilesLeftBehindGiveStatusThree) {
    struct Case {
        const char* name;
        std::vector<Node> tree;
        std::vector<std::string> switches;
        size_t listRoom;
        ExitStatus status;
        std::string errors;
    } cases[] = {
        {"all moved", {File("src/a", 60), File("src/b", 60)}, {"/auto"}, SIZE_MAX,
         ExitStatus::Success, ""},
        {"a write-protected source", {File("src/a", 60), File("src/b", 60, "x", 0444)}, {"/auto"},
         SIZE_MAX, ExitStatus::FilesLeft,
         "kolvex: OK, but 1 file of the 2 selected was left as it was\n"},
        {"write-protected targets",
         {File("src/a", 60), File("src/b", 60), File("dst/a", 0, "y", 0444),
          File("dst/b", 0, "y", 0444)},
         {"/copy", "/auto"}, SIZE_MAX, ExitStatus::FilesLeft,
         "kolvex: OK, but 2 files of the 2 selected were left as they were\n"},
        {"previewed", {File("src/a", 60), File("src/b", 60, "x", 0444)}, {"/auto", "/list"},
         SIZE_MAX, ExitStatus::FilesLeft,
         "kolvex: OK, but 1 file of the 2 selected would be left as it is\n"},
        {"a list cut short", {File("src/a", 60), File("src/b", 60)}, {"/list", "/auto"}, 1,
         ExitStatus::SweepError,
         "kolvex: the list could not be written in full to standard output\n"},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build(c.tree);
        std::vector<std::string> params = {t.Path("src"), t.Path("dst"), "30", ""};
        params.insert(params.end(), c.switches.begin(), c.switches.end());
        Rig rig;
        rig.window.listRoom = c.listRoom;
        rig.Create(params);
        rig.Activate();
        EXPECT_TRUE(rig.window.closed) << c.name;
        EXPECT_EQ(rig.Status(), c.status) << c.name;
        EXPECT_EQ(rig.window.errors, c.errors) << c.name;
        EXPECT_LE(rig.window.listed.size(), c.listRoom) << c.name;
    }
}

// Of nested unattended runs, an error counts for more than files left behind, even when the run
// that left them ends last.
TEST(Rules, NestedRunsRankAnErrorAboveFilesLeft) {
    TempTree t;
    t.Build({File("src/a.log", 60, "x", 0444), File("src/sub/b.log", 60)});
    Rig rig;
    rig.Create({t.Path("src"), t.Path("dst"), "30", "", "/auto"});
    rig.window.duringSweep = [&] {
        rig.window.SetText(Field::Source, t.Path("missing"));
        rig.logic.Button1Click();
    };
    rig.Activate();
    EXPECT_TRUE(rig.window.closed);
    EXPECT_EQ(rig.Status(), ExitStatus::SweepError);
    EXPECT_EQ(rig.window.errors,
              NoFolderLine(t.Path("missing")) + "kolvex: OK, but 1 file of the 2 selected was left as it was\n");
}

// A folder that cannot be read (here a source whose name is longer than the system allows)
// leaves the result "OK", in the window as before; an unattended run ends with status 3 and
// says so, a preview in its own words.
TEST(Rules, FolderThatCannotBeReadGivesStatusThree) {
#ifdef _WIN32
    GTEST_SKIP() << "a name too long to open is an invalid name on Windows, which answers that the "
                    "folder does not exist; the unreadable folder is a POSIX case";
#endif
    TempTree t;
    const std::string src = t.Path(std::string(300, 'n'));
    struct Case {
        std::vector<std::string> switches;
        ExitStatus status;
        std::string errors, box;
    } cases[] = {
        {{"/auto"}, ExitStatus::FilesLeft, "kolvex: OK, but 1 folder could not be read\n", ""},
        {{"/auto", "/list"}, ExitStatus::FilesLeft, "kolvex: OK, but 1 folder cannot be read\n", ""},
        {{}, ExitStatus::Success, "", "OK"},
        {{"/list"}, ExitStatus::Success, "",
         "OK\r\n\r\nPreview only: nothing was changed. 0 files would be acted on, 1 folder cannot "
         "be read; the list is on standard output."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> params = {src, "/d", "30", ""};
        params.insert(params.end(), c.switches.begin(), c.switches.end());
        Rig rig;
        rig.Create(params);
        if (rig.logic.AutoRun())
            rig.Activate();
        else
            rig.logic.Button1Click();
        const std::string name = c.switches.empty() ? "window" : c.switches.back();
        EXPECT_EQ(rig.Status(), c.status) << name;
        EXPECT_EQ(rig.window.errors, c.errors) << name;
        if (c.box.empty()) {
            EXPECT_TRUE(rig.window.boxes.empty()) << name;
        } else {
            ASSERT_EQ(rig.window.boxes.size(), 1u) << name;
            EXPECT_EQ(rig.window.boxes[0].text, c.box) << name;
        }
    }
}

// A run's record from the window as from an unattended run: bracketed by its first and last
// lines, and nothing done that it cannot hold.
TEST(Rules, RecordOfARun) {
    const std::string lost =
        "kolvex: a line of the record could not be written to standard output, so the run stopped there\n";
    struct Case {
        const char* name;
        bool headless;
        std::vector<std::string> params;
        size_t room;
        ExitStatus status;
        std::string errors;
        bool moved;
        std::vector<std::string> recorded;  // TIME for the start line's time
    } cases[] = {
        {"unattended", true, {"SRC", "DST", "30", "", "/auto", "/log"}, SIZE_MAX, ExitStatus::Success, "", true,
         {"start\tTIME\tSRC\tDST\t30\t\t/auto\t/log", "created\tDST/", "move\tSRC/old.log\tDST/old.log",
          "end\tOK\t0\t1\t0\tbytes=0\tmilliseconds=MS"}},
        {"in the window", false, {"SRC", "DST", "30", "", "/LOG"}, SIZE_MAX, ExitStatus::Success, "", true,
         {"start\tTIME\tSRC\tDST\t30\t\t/LOG", "created\tDST/", "move\tSRC/old.log\tDST/old.log",
          "end\tOK\t0\t1\t0\tbytes=0\tmilliseconds=MS"}},
        {"an error", true, {"NONE", "DST", "30", "", "/log", "/auto"}, SIZE_MAX, ExitStatus::SweepError,
         "NOFOLDER", false,
         {"start\tTIME\tNONE\tDST\t30\t\t/log\t/auto",
          "end\tERROR - Directory does not exist\t1\t0\t0\tbytes=0\tmilliseconds=MS"}},
        {"no room for the first line", true, {"SRC", "DST", "30", "", "/auto", "/log"}, 0, ExitStatus::SweepError,
         lost, false, {}},
        {"no room for the folder made", true, {"SRC", "DST", "30", "", "/auto", "/log"}, 1, ExitStatus::SweepError,
         lost, false, {"start\tTIME\tSRC\tDST\t30\t\t/auto\t/log"}},
        {"no room for the last line", true, {"SRC", "DST", "30", "", "/auto", "/log"}, 3, ExitStatus::SweepError,
         lost, true,
         {"start\tTIME\tSRC\tDST\t30\t\t/auto\t/log", "created\tDST/", "move\tSRC/old.log\tDST/old.log"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/old.log", 60), File("src/new.log", 0)});
        // A field naming SRC, DST or NONE is that folder of the tree, "/" below it the separator.
        auto place = [&](const std::string& field) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"SRC", "src"}, {"DST", "dst"}, {"NONE", "none"}})
                if (field.rfind(from, 0) == 0) return t.Path(to + field.substr(from.size()));
            return field;
        };
        auto placeLine = [&](const std::string& line) {
            std::string out;
            for (size_t at = 0; at <= line.size();) {
                const size_t end = std::min(line.find('\t', at), line.size());
                const std::string field = line.substr(at, end - at), placed = place(field);
                out += (at ? "\t" : "") + (placed == field ? field : EscapeName(placed));
                at = end + 1;
            }
            return out;
        };
        std::vector<std::string> params, expected;
        for (const std::string& p : c.params) params.push_back(place(p));
        for (const std::string& line : c.recorded) expected.push_back(placeLine(line));
        Rig rig(c.headless);
        rig.window.recordRoom = c.room;
        rig.Create(params);
        rig.Activate();
        if (!c.headless) rig.logic.Button1Click();
        std::vector<std::string> recorded;
        for (const std::string& line : rig.window.recorded) recorded.push_back(PreviewPart(line));
        if (!recorded.empty()) {
            const size_t from = recorded[0].find('\t') + 1, to = recorded[0].find('\t', from);
            recorded[0].replace(from, to - from, "TIME");
            // The end line's counts after its four fields: how long the run took is the clock's.
            std::string& end = recorded.back();
            if (const size_t ms = end.find("\tmilliseconds="); ms != std::string::npos)
                end.replace(ms, end.find('\t', ms + 1) - ms, "\tmilliseconds=MS");
        }
        EXPECT_EQ(recorded, expected) << c.name;
        if (c.headless) {
            EXPECT_EQ(rig.Status(), c.status) << c.name;
        }
        EXPECT_EQ(rig.window.errors, c.errors == "NOFOLDER" ? NoFolderLine(t.Path("none")) : c.errors) << c.name;
        EXPECT_EQ(t.Exists("dst/old.log"), c.moved) << c.name;
        EXPECT_TRUE(rig.window.listed.empty()) << c.name;
    }
}

// A job file's text, read as the command line it stands for: its lines, what is passed over,
// the command line's switches after it, and each error naming the file and its line.
TEST(Rules, JobFiles) {
    const std::string job = "/etc/kolvex/web.job";
    const std::string head = "Parameter Error!\r\n\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> extras;   // the command line after /job:FILE
        // Source, destination, days, extensions, a folder's last "/" the separator the window
        // adds; empty: not checked.
        std::vector<std::string> fields;
        bool autoRun, copyOnly, listOnly;
        std::string box;                   // the parameter error box; empty: none
    } cases[] = {
        {"plain", "/srv/logs\n/srv/archive\n30\n*.log;*.txt\n/auto\n", {},
         {"/srv/logs/", "/srv/archive/", "30", "*.log;*.txt"}, true, false, false, ""},
        {"byte-order mark, CRLF, no line end at the end", "\xEF\xBB\xBF/s\r\n/d\r\n-7\r\n\r\n/list", {},
         {"/s/", "", "7", ""}, false, false, true, ""},
        {"comments, and blank lines at the end",
         "# the web server's logs\n/s\n#/x\n/t\n30\n*.log\n#/auto\n/copy\n\n  \n\t\n\n", {},
         {"/s/", "/t/", "30", "*.log"}, false, true, false, ""},
        {"an empty fourth line, the last one", "/s\n/d\n30\n\n", {"/auto"}, {"/s/", "", "30", ""}, true,
         false, false, ""},
        {"a blank line among the switches is nothing", "/s\n/t\n30\n\n\n/auto\n", {}, {}, true, false, false, ""},
        {"each line as it stands, blanks and all", "/s \n/t\n 30\n *.log\n", {}, {"/s /", "/t/", " 30", " *.log"},
         false, false, false, ""},
        {"the command line's switches add to the job's", "/s\n/t\n30\n\n/copy\n", {"/LIST", "/auto"}, {}, true,
         true, true, ""},
        {"too few lines", "/s\n/d\n30\n", {"/auto"}, {"", "", "", ""}, false, false, false,
         head + job +
             ": 3 lines, but a job file starts with 4: the source, the destination (or /d), the age in "
             "days, and the extensions (an empty line for every file)"},
        {"comments only", "# nothing yet\n", {}, {}, false, false, false,
         head + job +
             ": 0 lines, but a job file starts with 4: the source, the destination (or /d), the age in "
             "days, and the extensions (an empty line for every file)"},
        {"an unknown switch", "/s\n/t\n30\n\n/auto\n# next\n/lst\n", {}, {}, false, false, false,
         head + job + ":7: Unknown switch \"/lst\""},
        {"a switch with blanks", "/s\n/t\n30\n\n/auto \n", {}, {}, false, false, false,
         head + job + ":5: Unknown switch \"/auto \""},
        {"a bad value", "/s\n/t\n30\n\n/auto:yes\n", {}, {}, false, false, false,
         head + job + ":5: Bad value \"/auto:yes\": /auto takes no value"},
        {"a switch where the extensions go", "/s\n/t\n30\n/auto\n", {}, {}, false, false, false,
         head + job + ":4: \"/auto\" is where the extensions go; give an empty line for every file"},
        {"an age with its unit", "/s\n/t\n12h\n\n/auto\n", {}, {"/s/", "/t/", "12h", ""}, true, false, false, ""},
        {"days that are no number", "/s\n/t\nthirty\n\n/auto\n", {}, {}, false, false, false,
         head + job + ":3: \"thirty\" is not a number of days; a number of days, or one with a unit such as 12h"},
        {"a unit in capitals", "/s\n/t\n12H\n\n/auto\n", {}, {}, false, false, false,
         head + job + ":3: \"12H\" is not a number of days; units are s m h d w"},
        {"no destination for /copy", "/s\n/d\n30\n\n\n/copy\n", {}, {}, false, false, false,
         head + job + ":6: \"/d\" switch can't be used with \"/copy\" switch"},
        {"errors in the job and on the command line, in place order", "/s\n/t\n30\n\n/x\n", {"/y", "/auto"}, {},
         false, false, false, head + job + ":5: Unknown switch \"/x\"\r\nUnknown switch \"/y\""},
        {"a record of a preview", "/s\n/t\n30\n\n/log\n", {"/list"}, {}, false, false, true,
         head + "\"/log\" switch can't be used with \"/list\" switch"},
        {"a NUL byte", std::string("/s\n/t\0x\n30\n\n", 12), {}, {}, false, false, false,
         head + job + ":2: a NUL byte, so no text"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.logic.FormCreate(JobParameters("kolvex", job, c.text, c.extras));
        if (!c.fields.empty()) {
            std::vector<std::string> want = c.fields;
            for (std::string& folder : {std::ref(want[0]), std::ref(want[1])})
                if (!folder.empty()) folder.back() = os::kSep;
            const std::vector<std::string> fields = {rig.window.Text(Field::Source), rig.window.Text(Field::Dest),
                                                     rig.window.Text(Field::Days), rig.window.Text(Field::FileType)};
            EXPECT_EQ(fields, want) << c.name;
        }
        EXPECT_EQ(rig.logic.AutoRun(), c.autoRun) << c.name;
        EXPECT_EQ(rig.window.copyOnly, c.copyOnly) << c.name;
        EXPECT_EQ(rig.logic.ListOnly(), c.listOnly) << c.name;
        if (c.box.empty()) {
            EXPECT_TRUE(rig.window.boxes.empty()) << c.name << ": " << rig.window.boxes[0].text;
        } else {
            ASSERT_EQ(rig.window.boxes.size(), 1u) << c.name;
            EXPECT_EQ(rig.window.boxes[0].text, c.box) << c.name;
        }
    }
}

// A switch with a value given after the job file replaces the job's; one whose values add up
// adds to them. On a table of the test's own, as the program has no such switch yet.
TEST(Rules, JobFileSwitchesReplacedFromTheCommandLine) {
    const auto store = [](Switches&, const std::string&) { return true; };
    const std::vector<SwitchRow> table = {{"name", SwitchKind::Value, store},
                                          {"add", SwitchKind::Repeatable, store},
                                          {"flag", SwitchKind::Flag, store}};
    const Parameters p = JobParameters("kolvex", "j", "/s\n/t\n30\n\n/name:a\n/add:1\n/flag\n/NAME:c\n",
                                       {"/Name:b", "/add:2", "/flag"}, table);
    EXPECT_EQ(p.params, (std::vector<std::string>{"kolvex", "/s", "/t", "30", "", "/add:1", "/flag", "/Name:b",
                                                  "/add:2", "/flag"}));
    EXPECT_EQ(p.origin, (std::vector<std::string>{"j", "j:1", "j:2", "j:3", "j:4", "j:6", "j:7", "", "", ""}));
    EXPECT_TRUE(p.errors.empty());
}

// A switch that takes values of several kinds (/max: as a count and as a size) is replaced kind
// by kind: the command line's count replaces the job's count and leaves its size.
TEST(Rules, JobFileSwitchesReplacedKindByKind) {
    const struct {
        std::vector<std::string> extras;
        std::vector<std::string> kept;  // the job's switch lines that stay
    } cases[] = {
        {{"/max:5%"}, {"/max:1G"}},
        {{"/MAX:2tb"}, {"/max:10"}},
        {{"/max:5", "/max:1k"}, {}},
        {{"/keep:3"}, {"/max:10", "/max:1G"}},
    };
    for (const auto& c : cases) {
        const Parameters p = JobParameters("kolvex", "j", "/s\n/t\n30\n\n/max:10\n/max:1G\n", c.extras, KnownSwitches());
        std::vector<std::string> want = {"kolvex", "/s", "/t", "30", ""};
        want.insert(want.end(), c.kept.begin(), c.kept.end());
        want.insert(want.end(), c.extras.begin(), c.extras.end());
        EXPECT_EQ(p.params, want) << c.extras[0];
        const SwitchReading r = ReadSwitches(p.params, 5);
        EXPECT_TRUE(r.errors.empty()) << c.extras[0];
    }
}

// The job file named on the command line, in any letter case: one that cannot be read is said,
// and its switches on the command line are still switches, so nothing runs by itself.
TEST(Rules, JobFileThatCannotBeRead) {
    TempTree t;
    // Not below the temporary folder, which others may write: root would be told that instead.
    const std::string missing = std::string(1, os::kSep) + "kolvex-none" + os::kSep + "none.job";
    struct Case {
        std::vector<std::string> params;
        std::string start;  // how the box's error line starts
    } cases[] = {
        {{"/job:" + missing, "/auto"}, missing + ": cannot read: "},
        {{"/JOB:" + missing, "/list", "/auto"}, missing + ": cannot read: "},
        {{"/job:", "/auto"}, "Bad value \"/job:\""},
        {{"/Job:" + t.Root(), "/auto"}, t.Root() + ": "},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Create(c.params);
        EXPECT_FALSE(rig.logic.AutoRun()) << c.params[0];
        EXPECT_EQ(rig.window.Text(Field::Source), "") << c.params[0];
        ASSERT_EQ(rig.window.boxes.size(), 1u) << c.params[0];
        EXPECT_EQ(rig.window.boxes[0].text.rfind("Parameter Error!\r\n\r\n" + c.start, 0), 0u)
            << c.params[0] << ": " << rig.window.boxes[0].text;
    }
}
