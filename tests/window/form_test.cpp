// The real window on the offscreen platform: the command line, the caption rules, the run
// command on temporary trees, the boxes and runs started during runs.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>

#include "WindowFixture.h"
#include "TreeFixture.h"

namespace {

// Reads a field as std::string so it compares directly with the expected C strings.
std::string Str(const QLineEdit* e) { return e->text().toStdString(); }

// Types into a field as a person does: select what is there, then the new text.
void TypeInto(QLineEdit* e, const std::string& text) {
    // Going through focus and key events makes the edit behave as if a user typed it, unlike
    // setText; an empty text leaves the field empty after the Delete.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, QString::fromStdString(text));
}

void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

}  // namespace

// Each case builds a fresh window from its parameters and checks every field, the caption, the
// unattended flag and any parameter error box. As the table shows, a source gains a trailing '/',
// a leading '-' in the days clears the sign and checks Newer ("1-2" becomes "12" with Newer), and
// an empty destination gives "&Delete".
TEST_F(WindowTest, CommandLineFillsTheWindow) {
    const char* kCopyError =
        "Parameter Error!\r\n\r\n\"/d\" switch can't be used with \"/copy\" switch";
    struct Case {
        std::vector<std::string> params;
        const char* source;
        const char* dest;
        const char* days;
        const char* types;
        bool newer;
        bool copy;
        const char* caption;
        bool autoRun;
        const char* parameterError;  // the box's text, or nullptr for none
    } cases[] = {
        {{}, "", "", "", "", false, false, "&Delete", false, nullptr},
        {{"/data/logs", "/data/archive", "30", "*.log;*.txt", "/auto"}, "/data/logs/",
         "/data/archive/", "30", "*.log;*.txt", false, false, "&Move", true, nullptr},
        {{"/s/", "/d", "7"}, "/s/", "", "7", "", false, false, "&Delete", false, nullptr},
        // Only the switch itself deletes: these are all destinations.
        {{"/s", "/dev/shm/x", "7"}, "/s/", "/dev/shm/x/", "7", "", false, false, "&Move", false, nullptr},
        {{"/s", "/d/", "7"}, "/s/", "/d/", "7", "", false, false, "&Move", false, nullptr},
        {{"/s", "/D", "7"}, "/s/", "/D/", "7", "", false, false, "&Move", false, nullptr},
        // An empty argument is a parameter of its own; nothing after it shifts.
        {{"/s", "", "30", "*.log", "/auto"}, "/s/", "", "30", "*.log", false, false, "&Delete", true,
         nullptr},
        {{"/s", "/t", "-7"}, "/s/", "/t/", "7", "", true, false, "&Move", false, nullptr},
        {{"/s", "/t", "+7"}, "/s/", "/t/", "7", "", false, false, "&Move", false, nullptr},
        {{"/s", "/t", "1-2"}, "/s/", "/t/", "12", "", true, false, "&Move", false, nullptr},
        {{"/s", "/t", "abc"}, "/s/", "/t/", "abc", "", false, false, "&Move", false, nullptr},
        {{"/s", "/t", "1", "", "/AUTO"}, "/s/", "/t/", "1", "", false, false, "&Move", true, nullptr},
        // A switch is its whole text; anything else in a switch place is refused, and stops
        // the unattended run.
        {{"/s", "/t", "1", "", "/autorun"}, "/s/", "/t/", "1", "", false, false, "&Move", false,
         "Parameter Error!\r\n\r\nUnknown switch \"/autorun\""},
        {{"/s", "/t", "1", "", "x", "/auto"}, "/s/", "/t/", "1", "", false, false, "&Move", false,
         "Parameter Error!\r\n\r\nUnknown switch \"x\""},
        {{"/s", "/t", "1", "", "/Copy"}, "/s/", "/t/", "1", "", false, true, "&Copy", false, nullptr},
        {{"/s", "/t", "1", "", "/auto", "/copy"}, "/s/", "/t/", "1", "", false, true, "&Copy", true,
         nullptr},
        {{"/s", "/t", "1", "", "", "", "/copy"}, "/s/", "/t/", "1", "", false, true, "&Copy", false,
         nullptr},
        {{"/s", "/d", "1", "", "/copy", "/auto"}, "/s/", "", "1", "", false, false, "&Delete", false,
         kCopyError},
        {{"/s", "", "1", "", "/copy"}, "/s/", "", "1", "", false, false, "&Delete", false, kCopyError},
        {{"/s", "", "1", "", "/copy", "/auto", "", "/list", "/auto:now"}, "/s/", "", "1", "", false,
         false, "&Delete", false,
         "Parameter Error!\r\n\r\n\"/d\" switch can't be used with \"/copy\" switch\r\n"
         "Bad value \"/auto:now\": /auto takes no value"},
    };
    for (const Case& c : cases) {
        std::string name;
        // Brackets make empty arguments visible in failure messages, e.g. {"/s", "", "30"} prints
        // as "[/s][][30]".
        for (const std::string& p : c.params) name += "[" + p + "]";
        // The answerer exists before the window is built, so a box shown while the form is being
        // constructed is answered Ok rather than blocking the test.
        BoxAnswerer boxes({Reply::Ok});
        auto form = Make(c.params);
        EXPECT_EQ(Str(form->SourceEdit), c.source) << name;
        EXPECT_EQ(Str(form->DestEdit), c.dest) << name;
        EXPECT_EQ(Str(form->DaysEdit), c.days) << name;
        EXPECT_EQ(Str(form->FileTypeEdit), c.types) << name;
        EXPECT_EQ(form->Newerthanradio->isChecked(), c.newer) << name;
        // Together with the previous check, this requires exactly one of the two direction buttons
        // to be checked.
        EXPECT_NE(form->Olderthanradio->isChecked(), c.newer) << name;
        EXPECT_EQ(form->copyonlycheck->isChecked(), c.copy) << name;
        EXPECT_EQ(form->Button1->text().toStdString(), c.caption) << name;
        EXPECT_EQ(form->AutoRun(), c.autoRun) << name;
        EXPECT_FALSE(form->Busy->isChecked()) << name;
        if (c.parameterError) {
            // Exactly one box is allowed even when several problems are found; the last case shows
            // them joined into one text, one line each.
            ASSERT_EQ(boxes.seen.size(), 1u) << name;
            const SeenBox& b = boxes.seen[0];
            EXPECT_EQ(b.text, c.parameterError) << name;
            EXPECT_EQ(b.title, "Kolvex - Error");
            EXPECT_EQ(b.icon, QMessageBox::Critical);
            EXPECT_EQ(b.buttons, QMessageBox::Ok);
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << name;
        }
    }
}

// The steps act on one window in order, and after each step the caption and the copy-only box are
// checked against the state reached so far.
TEST_F(WindowTest, CaptionFollowsTheDestinationAndCopyOnly) {
    enum Act { TypeDest, AppendDest, ClickCopy };
    struct Step {
        Act act;
        const char* text;
        const char* caption;
        bool copy;
    } steps[] = {
        {ClickCopy, "", "&Copy", true},
        {ClickCopy, "", "&Move", false},
        {ClickCopy, "", "&Copy", true},
        {TypeDest, "", "&Delete", false},      // emptying the field unchecks the box
        {ClickCopy, "", "&Delete", false},     // and the box will not stay checked
        {TypeDest, " \t", "&Delete", false},   // blanks are no destination
        {TypeDest, "/out", "&Move", false},
        {ClickCopy, "", "&Copy", true},
        {AppendDest, "/more", "&Copy", true},
        {TypeDest, "/elsewhere", "&Move", false},  // on the way the field was empty
    };
    // A non-empty destination makes the starting caption "&Move".
    auto form = Make({"/s", "/t", "1"});
    form->show();
    EXPECT_EQ(form->Button1->text(), "&Move");
    int i = 0;
    for (const Step& s : steps) {
        if (s.act == TypeDest) {
            // TypeInto empties the field before typing, so the field briefly has no destination
            // and copy-only is unchecked; this is why the last step expects "&Move" with the box
            // clear.
            TypeInto(form->DestEdit, s.text);
        } else if (s.act == AppendDest) {
            form->DestEdit->setFocus();
            // Putting the cursor at the end without selecting means the keystrokes append, so the
            // field is never empty and copy-only stays checked.
            form->DestEdit->end(false);
            QTest::keyClicks(form->DestEdit, s.text);
        } else {
            Click(form->copyonlycheck);
        }
        EXPECT_EQ(form->Button1->text().toStdString(), s.caption) << "step " << i;
        EXPECT_EQ(form->copyonlycheck->isChecked(), s.copy) << "step " << i;
        ++i;
    }
}

// Fields as a person leaves them, then the button: the tree afterwards, the boxes shown, and
// what the run wrote back into the folder fields.
TEST_F(WindowTest, RunCommandOnATree) {
    // With 30 days as the limit the cases select the entries given 60 and 45 and leave those given
    // 0 and 1; with 5 days and Newer only the 0 and 1 entries are selected.
    const std::vector<Node> tree = {
        File("src/old.log", 60), File("src/sub/old.txt", 60), File("src/sub/deep/old.tmp", 45),
        File("src/new.log", 0),  File("src/sub/new.tmp", 1),
    };
    struct Case {
        const char* name;
        const char* source;  // below the tree; "" for an empty field
        const char* dest;
        const char* days;
        const char* types;
        bool newer;
        bool copy;
        std::vector<Reply> replies;
        std::vector<std::string> titles;
        const char* result;
        std::vector<std::string> after;  // every file of the tree afterwards
    } cases[] = {
        {"move older", "src", "dst", "30", "", false, false, {}, {"Move Results"}, "OK",
         {"dst/old.log", "dst/sub/deep/old.tmp", "dst/sub/old.txt", "src/new.log",
          "src/sub/new.tmp"}},
        {"copy older", "src", "dst", "30", "", false, true, {}, {"Move Results"}, "OK",
         {"dst/old.log", "dst/sub/deep/old.tmp", "dst/sub/old.txt", "src/new.log",
          "src/old.log", "src/sub/deep/old.tmp", "src/sub/new.tmp", "src/sub/old.txt"}},
        {"delete older asks nothing", "src", "", "30", "", false, false, {}, {"Delete Results"},
         "OK", {"src/new.log", "src/sub/new.tmp"}},
        {"by extension", "src", "dst", "30", "*.log;*.tmp", false, false, {}, {"Move Results"},
         "OK", {"dst/old.log", "dst/sub/deep/old.tmp", "src/new.log", "src/sub/new.tmp",
                "src/sub/old.txt"}},
        {"*.* means every extension", "src", "", "30", "*.*;*.log", false, false, {},
         {"Delete Results"}, "OK", {"src/new.log", "src/sub/new.tmp"}},
        {"the sign does not choose the direction", "src", "", "-30", "", false, false, {},
         {"Delete Results"}, "OK", {"src/new.log", "src/sub/new.tmp"}},
        {"delete newer, confirmed", "src", "", "5", "", true, false, {Reply::Yes, Reply::Ok},
         {"Delete NEWER files?..", "Delete Results"}, "OK",
         {"src/old.log", "src/sub/deep/old.tmp", "src/sub/old.txt"}},
        {"move newer asks nothing", "src/sub", "dst", "5", "", true, false, {}, {"Move Results"},
         "OK", {"dst/new.tmp", "src/new.log", "src/old.log", "src/sub/deep/old.tmp",
                "src/sub/old.txt"}},
        {"missing source", "nowhere", "dst", "30", "", false, false, {}, {"Move Results"},
         "ERROR - Directory does not exist",
         {"src/new.log", "src/old.log", "src/sub/deep/old.tmp", "src/sub/new.tmp",
          "src/sub/old.txt"}},
        {"empty source", "", "", "30", "", false, false, {}, {"Delete Results"},
         "ERROR - Directory does not exist",
         {"src/new.log", "src/old.log", "src/sub/deep/old.tmp", "src/sub/new.tmp",
          "src/sub/old.txt"}},
        {"destination under a file", "src", "src/new.log/x", "30", "", false, false, {},
         {"Move Results"}, "ERROR - Desintation Directory can't be created",
         {"src/new.log", "src/old.log", "src/sub/deep/old.tmp", "src/sub/new.tmp",
          "src/sub/old.txt"}},
    };
    // Each case gets its own temporary tree and window, so one case's moves cannot affect the
    // next.
    for (const Case& c : cases) {
        TempTree t;
        t.Build(tree);
        auto form = Make({});
        form->show();
        // An empty field stays empty rather than becoming the tree's root, which is what the
        // "empty source" case tests.
        const std::string source = *c.source ? t.Path(c.source) : "";
        const std::string dest = *c.dest ? t.Path(c.dest) : "";
        TypeInto(form->SourceEdit, source);
        TypeInto(form->DestEdit, dest);
        TypeInto(form->DaysEdit, c.days);
        TypeInto(form->FileTypeEdit, c.types);
        // Clicking the direction explicitly keeps it from depending on the window's default state.
        Click(c.newer ? form->Newerthanradio : form->Olderthanradio);
        if (c.copy) Click(form->copyonlycheck);

        // Replies are consumed in box order, e.g. "delete newer, confirmed" answers Yes to the
        // question and Ok to the results box; cases without replies fall back to No, which presses
        // Ok on a box that has only Ok.
        BoxAnswerer boxes(c.replies);
        // The click returns only after the run and its modal boxes have finished, because the
        // answerer presses their buttons from inside their event loops.
        Click(form->Button1);
        EXPECT_EQ(boxes.Titles(), c.titles) << c.name;
        ASSERT_FALSE(boxes.seen.empty()) << c.name;
        const SeenBox& result = boxes.seen.back();
        // A successful result is the exact text "OK"; an error must both begin with the result
        // text and contain it again on a line of its own after "kolvex: ".
        if (std::string(c.result) == "OK") {
            EXPECT_EQ(result.text, c.result) << c.name;
        } else {
            // The result text, then which folder and why.
            EXPECT_EQ(result.text.substr(0, std::string(c.result).size()), c.result) << c.name;
            EXPECT_NE(result.text.find("\nkolvex: " + std::string(c.result)), std::string::npos)
                << c.name << ": " << result.text;
        }
        EXPECT_EQ(result.icon, QMessageBox::NoIcon) << c.name;
        EXPECT_EQ(result.buttons, QMessageBox::Ok) << c.name;

        std::vector<std::string> files;
        // List marks directories with a trailing '/', so only files are compared.
        for (const std::string& e : t.List())
            if (e.back() != '/') files.push_back(e);
        EXPECT_EQ(files, c.after) << c.name;
        // A run rewrites both folder fields with a trailing '/', while an empty field stays empty.
        EXPECT_EQ(Str(form->SourceEdit), source.empty() ? "" : source + "/") << c.name;
        EXPECT_EQ(Str(form->DestEdit), dest.empty() ? "" : dest + "/") << c.name;
        EXPECT_TRUE(form->isVisible()) << c.name;
    }
}

// The question before deleting newer files must be answered with a button.
TEST_F(WindowTest, ConfirmationIgnoresEscapeAndTheCloseBox) {
    TempTree t;
    t.Build({File("src/new.log", 0), File("src/old.log", 60)});
    // The empty destination selects delete, and the leading '-' checks Newer with 5 days, so this
    // run asks before it deletes.
    auto form = Make({t.Path("src"), "", "-5"});
    form->show();
    BoxAnswerer boxes({Reply::TryEscapeThenNo});
    Click(form->Button1);
    // Only one box is allowed: answering No stops before any results box appears.
    ASSERT_EQ(boxes.seen.size(), 1u);
    const SeenBox& b = boxes.seen[0];
    EXPECT_TRUE(b.survivedEscape);
    EXPECT_TRUE(b.survivedClose);
    EXPECT_EQ(b.title, "Delete NEWER files?..");
    EXPECT_EQ(b.text, "Are you sure you want to DELETE the\r files NEWER than 5 days?");
    EXPECT_EQ(b.icon, QMessageBox::NoIcon);
    EXPECT_EQ(b.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(b.defaultButton, QMessageBox::Yes);
    // No: nothing was run, but the source field kept its new separator.
    EXPECT_EQ(t.List("src"), (std::vector<std::string>{"new.log", "old.log"}));
    EXPECT_EQ(Str(form->SourceEdit), t.Path("src") + "/");
}

// A days text that fails to convert must stop the run before it shows a box, moves a file or
// touches the fields, and it must put the focus on DaysEdit. Trailing or inner blanks and a bare
// prefix fail; leading blanks, a sign and the other accepted notations run. Each accepted value
// falls between the 20-day file and the 60-day file, so only old.log moves.
TEST_F(WindowTest, DaysMustConvertBeforeAnythingHappens) {
    struct Case {
        const char* days;
        bool runs;
    } cases[] = {
        {"abc", false}, {"30 ", false}, {"", false}, {"3 0", false}, {"0x", false},
        {"   30", true}, {"+30", true},  {"$1E", true}, {"0x1e", true}, {"-30", true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/old.log", 60), File("src/new.log", 20)});
        auto form = Make({});
        form->show();
        // setText fills the fields without keystrokes, so the only events reaching the form are
        // the focus change and the click.
        form->SourceEdit->setText(QString::fromStdString(t.Path("src")));
        form->DestEdit->setText(QString::fromStdString(t.Path("dst")));
        form->DaysEdit->setText(c.days);
        // Focus starts elsewhere, so finding DaysEdit focused afterwards shows that the failed run
        // moved the focus there.
        form->SourceEdit->setFocus();
        BoxAnswerer boxes;
        Click(form->Button1);
        if (c.runs) {
            EXPECT_EQ(boxes.Titles(), std::vector<std::string>{"Move Results"}) << c.days;
            EXPECT_EQ(t.List(), (std::vector<std::string>{"dst/", "dst/old.log", "src/",
                                                          "src/new.log"}))
                << c.days;
            EXPECT_EQ(Str(form->SourceEdit), t.Path("src") + "/") << c.days;
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << c.days;
            EXPECT_EQ(form->focusWidget(), form->DaysEdit) << c.days;
            EXPECT_EQ(t.List(), (std::vector<std::string>{"src/", "src/new.log", "src/old.log"}))
                << c.days;
            // The run stopped at its first step, before it touched the fields.
            EXPECT_EQ(Str(form->SourceEdit), t.Path("src")) << c.days;
        }
    }
}

// "/auto" runs at the first activation, shows no box and closes the window.
TEST_F(WindowTest, UnattendedRunStartsWhenTheWindowIsFirstActivated) {
    TempTree t;
    t.Build({File("src/old.log", 60), File("none/x", 0)});
    // The fifth parameter makes the run unattended; the fourth (types) is empty.
    auto form = Make({t.Path("src"), t.Path("dst"), "30", "", "/auto"});
    bool closed = false;
    QObject::connect(form.get(), &TForm1::Closed, [&] { closed = true; });
    BoxAnswerer boxes;
    form->show();
    // Activation arrives through events, so the test waits on the Closed signal instead of
    // checking right away.
    form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return closed; }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(t.Exists("dst/old.log"));
    EXPECT_EQ(form->Status(), ExitStatus::Success);
}

// Days that do not convert leave the unattended window open for a person; a later activation
// starts nothing, and the button then runs the job and closes the window.
TEST_F(WindowTest, UnattendedRunStoppedAtItsDays) {
    TempTree t;
    t.Build({File("src/old.log", 60)});
    auto form = Make({t.Path("src"), t.Path("dst"), "thirty", "", "/auto"});
    bool closed = false;
    QObject::connect(form.get(), &TForm1::Closed, [&] { closed = true; });
    BoxAnswerer boxes;
    form->show();
    form->activateWindow();
    // The focus moving to DaysEdit shows that the first activation tried the run and stopped at
    // the days.
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == form->DaysEdit; }));
    TypeInto(form->DaysEdit, "30");

    // A second window takes the activation away, so the form can be activated a second time.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }));
    form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return form->isActiveWindow(); }));
    // Gives any work queued by the second activation a chance to run before the checks show that
    // nothing started.
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.Exists("src/old.log"));
    EXPECT_FALSE(closed);

    // The button run is synchronous: the move and the close have happened by the time the click
    // returns.
    Click(form->Button1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(t.Exists("dst/old.log"));
    EXPECT_EQ(form->Status(), ExitStatus::Success);
}

// Nothing guards a run against the button: a click during a run starts a second run inside it,
// and the first goes on with the fields it read. A close during a run waits for the run and its
// result box.
TEST_F(WindowTest, ClickAndCloseDuringARun) {
    TempTree t;
    std::vector<Node> tree;
    // 50 .log and 50 .txt files, all selected by the 30-day limit, make the run long enough to
    // yield to the event loop while files are still left.
    for (int i = 0; i < 50; ++i) {
        tree.push_back(File("src/f" + std::to_string(i) + ".log", 60));
        tree.push_back(File("src/f" + std::to_string(i) + ".txt", 60));
    }
    t.Build(tree);
    auto form = Make({t.Path("src"), t.Path("dst"), "30", "*.log"});
    form->show();
    bool closed = false;
    QObject::connect(form.get(), &TForm1::Closed, [&] { closed = true; });
    BoxAnswerer boxes;
    bool nestedDone = false;
    // Runs at the run's first pause for messages.
    QTimer::singleShot(0, form.get(), [&] {
        TypeInto(form->DestEdit, "");
        TypeInto(form->FileTypeEdit, "*.txt");
        Click(form->Button1);
        nestedDone = true;
        form->close();
        // The close is requested while the outer run is still going, so the window stays visible
        // until that run and its result box are done.
        EXPECT_TRUE(form->isVisible());
    });
    Click(form->Button1);
    EXPECT_TRUE(nestedDone);
    // The nested run finishes first, so its result box comes before the outer one's. The outer run
    // still moves the .log files to dst with the values it read before the fields changed.
    EXPECT_EQ(boxes.Titles(), (std::vector<std::string>{"Delete Results", "Move Results"}));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form->isVisible());
    std::vector<std::string> want = {"dst/", "src/"};
    for (int i = 0; i < 50; ++i) want.push_back("dst/f" + std::to_string(i) + ".log");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(t.List(), want);
}

// Busy flips once for every selected file, and never touches the direction buttons.
TEST_F(WindowTest, BusyFlipsOncePerSelectedFile) {
    // Busy is checked afterwards only for an odd count, e.g. 0 and 4 leave it clear while 1 and 7
    // leave it checked.
    for (int selected : {0, 1, 4, 7}) {
        TempTree t;
        // The two files marked 0 are inside the 30-day limit, so they are never selected and never
        // flip Busy.
        std::vector<Node> tree = {File("src/new.log", 0), File("src/sub/new.txt", 0)};
        for (int i = 0; i < selected; ++i)
            tree.push_back(File((i % 2 ? "src/sub/old" : "src/old") + std::to_string(i), 60));
        t.Build(tree);
        auto form = Make({t.Path("src"), t.Path("dst"), "30"});
        form->show();
        BoxAnswerer boxes;
        Click(form->Button1);
        EXPECT_EQ(form->Busy->isChecked(), selected % 2 == 1) << selected;
        EXPECT_TRUE(form->Olderthanradio->isChecked()) << selected;
        EXPECT_FALSE(form->Newerthanradio->isChecked()) << selected;
        EXPECT_EQ(boxes.Titles(), std::vector<std::string>{"Move Results"}) << selected;
    }
}

// Which keys press the button: its letter with Alt anywhere, the bare letter or Enter only
// where no text is typed; Esc nowhere.
TEST_F(WindowTest, KeysThatPressTheButton) {
    enum Target { Source, CopyBox, Button };
    struct Case {
        Target focus;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool runs;
    } cases[] = {
        {Source, Qt::Key_M, Qt::AltModifier, true},  {CopyBox, Qt::Key_M, Qt::NoModifier, true},
        {Button, Qt::Key_M, Qt::NoModifier, true},   {Source, Qt::Key_M, Qt::NoModifier, false},
        {CopyBox, Qt::Key_D, Qt::NoModifier, false}, {Button, Qt::Key_Return, Qt::NoModifier, true},
        {Source, Qt::Key_Return, Qt::NoModifier, false},
        {CopyBox, Qt::Key_Return, Qt::NoModifier, false},
        {Button, Qt::Key_Escape, Qt::NoModifier, false},
        {Source, Qt::Key_Escape, Qt::NoModifier, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        TempTree t;
        // The missing source makes each run end at once with a single error box and nothing moved,
        // so a run can be detected by counting boxes.
        auto form = Make({t.Path("missing"), t.Path("dst"), "30"});
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return form->isActiveWindow(); }));
        QWidget* target = c.focus == Source    ? static_cast<QWidget*>(form->SourceEdit)
                          : c.focus == CopyBox ? static_cast<QWidget*>(form->copyonlycheck)
                                               : static_cast<QWidget*>(form->Button1);
        target->setFocus();
        BoxAnswerer boxes;
        // Sending the key to the window lets Qt route it through the focus widget and the shortcut
        // handling, as a real keypress would be.
        QTest::keyClick(form->windowHandle(), c.key, c.mods);
        // A shortcut shows the button pressed for a moment before it clicks.
        if (c.runs) {
            EXPECT_TRUE(WaitFor([&] { return !boxes.seen.empty(); })) << "case " << i;
        }
        // Events are processed once more so that a key which wrongly started a run would have
        // shown its box before the count.
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.seen.size(), c.runs ? 1u : 0u) << "case " << i;
        EXPECT_TRUE(form->isVisible()) << "case " << i;
        ++i;
    }
}

// Tab starts at the button and visits the fields in their order; of the two direction buttons
// only the checked one takes the focus.
TEST_F(WindowTest, TabVisitsTheControlsInOrder) {
    for (const char* days : {"1", "-1"}) {
        // A days value of "-1" checks Newer, and "1" leaves Older checked.
        auto form = Make({"/s", "/t", days});
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return form->isActiveWindow(); }));
        QWidget* direction = *days == '-' ? static_cast<QWidget*>(form->Newerthanradio)
                                          : static_cast<QWidget*>(form->Olderthanradio);
        const std::vector<QWidget*> want = {form->SourceEdit, form->DestEdit,  form->Busy,
                                            form->FileTypeEdit, form->DaysEdit, direction,
                                            form->copyonlycheck, form->Button1};
        // Before any Tab the focus must be on the button, which is why the first Tab lands on
        // SourceEdit.
        EXPECT_EQ(QApplication::focusWidget(), form->Button1);
        std::vector<QWidget*> seen;
        for (size_t i = 0; i < want.size(); ++i) {
            // Each press is recorded, so eight presses must visit the eight controls in exactly
            // the wanted order.
            QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(seen, want) << days;
    }
}

// The controls anchored to the right follow the right edge; from the first resize on the
// window keeps to its size limits.
TEST_F(WindowTest, LayoutFollowsTheRightEdge) {
    auto form = Make({});
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->size(), QSize(261, 160));
    EXPECT_EQ(form->windowTitle(), "Copy/Delete/Move Old Files");
    // The window grows 100 wide and 20 tall; the geometry checks below expect the right-anchored
    // controls to follow the right edge.
    form->resize(361, 180);
    EXPECT_EQ(form->SourceEdit->geometry(), QRect(109, 8, 239, 21));
    EXPECT_EQ(form->FileTypeEdit->geometry(), QRect(109, 56, 239, 21));
    EXPECT_EQ(form->Panel1->geometry(), QRect(103, 80, 250, 33));
    EXPECT_EQ(form->DaysEdit->geometry(), QRect(201, 3, 41, 21));
    EXPECT_EQ(form->Button1->geometry(), QRect(278, 128, 75, 25));
    EXPECT_EQ(form->Label1->pos(), QPoint(8, 11));
    EXPECT_EQ(form->Busy->pos(), QPoint(8, 125));

    // Size limits are checked on the frame, so the frame's border sizes are kept to turn the frame
    // height back into the client height.
    const QSize frame = form->frameGeometry().size() - form->geometry().size();
    // A request below the minimum is clamped, leaving the frame at 270 by 198.
    form->resize(100, 100);
    EXPECT_EQ(form->frameGeometry().size(), QSize(270, 198));
    // The width of 400 is allowed, but the height is held at a frame height of 250.
    form->resize(400, 400);
    EXPECT_EQ(form->width(), 400);
    EXPECT_EQ(form->frameGeometry().height(), 250);
    EXPECT_EQ(form->height(), 250 - frame.height());
}

// Every text shows whole in the platform's font.
TEST_F(WindowTest, TextsFitTheirControls) {
    // The "/d" destination gives the caption "&Delete", so that is the button text measured.
    auto form = Make({"/s", "/d", "1"});
    form->show();
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || !w->isVisible()) continue;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            // A push button's hint is the style's minimum width; only its text must fit.
            const QString text = b->text().remove('&');
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(text) + 12);
            EXPECT_GE(b->height(), b->fontMetrics().height() + 4);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // The style's contents rect is the area beside the indicator, so the text must fit
            // there and not merely inside the whole widget.
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const bool radio = qobject_cast<QRadioButton*>(b);
            const QRect text = b->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
            EXPECT_GE(text.width(), b->fontMetrics().horizontalAdvance(b->text()))
                << b->text().toStdString();
            EXPECT_GE(b->height(), b->fontMetrics().height()) << b->text().toStdString();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
            EXPECT_GE(l->height(), l->fontMetrics().height()) << l->text().toStdString();
        }
    }
    // No control overlaps another of the same parent; the direction buttons share one pixel
    // row, as drawn.
    for (QWidget* parent : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->Panel1)}) {
        const auto kids = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* a : kids)
            for (QWidget* b : kids)
                if (a < b && a->isVisible() && b->isVisible()) {
                    // Dropping each rectangle's bottom row lets two controls that overlap by
                    // exactly one pixel row pass, while any larger overlap still fails.
                    EXPECT_FALSE(a->geometry().adjusted(0, 0, 0, -1).intersects(
                        b->geometry().adjusted(0, 0, 0, -1)))
                        << a->metaObject()->className() << " and " << b->metaObject()->className();
                }
    }
}
