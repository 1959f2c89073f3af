// kolvex.exe as a process under Windows (Wine here), started as a scheduled task starts it:
// exit statuses, the preview to a redirected handle, the program's own command-line rule given
// exact raw command lines, names beyond ASCII, a window station no one can see, time zones.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Launch.h"
#include "Unescape.h"
#include "Usage.h"
#include "Wtf8.h"

namespace {

constexpr int64_t kDay = 24LL * 3600 * 10000000;  // in FILETIME units

std::wstring Beside(const wchar_t* relative) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    return dir.erase(dir.rfind(L'\\') + 1) + relative;
}

const std::wstring kKolvex = Beside(L"..\\kolvex.exe");
const std::wstring kProbe = Beside(L"probe.exe");

std::string Quoted(const std::string& s) { return '"' + s + '"'; }

// A file's whole content; empty when it cannot be read.
std::string ReadAll(const std::wstring& path) {
    std::string text;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(h);
    return text;
}

struct Ran {
    DWORD status = 0;
    std::string out, err;
};

// Standard output and error each go to a file of their own, read once the program has ended.
class Capture {
public:
    Capture() {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"kvx", 0, path_);
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        handle_ = CreateFileW(path_, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    }
    ~Capture() {
        CloseHandle(handle_);
        DeleteFileW(path_);
    }
    HANDLE Handle() const { return handle_; }
    std::string Text() const { return ReadAll(path_); }

private:
    wchar_t path_[MAX_PATH] = {};
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

Ran Start(const std::wstring& program, const std::string& line, launch::Station station = launch::Station::Caller) {
    Capture out, err;
    const launch::Outcome o = launch::Run(program, line, station, out.Handle(), err.Handle());
    EXPECT_EQ(o.failure, "") << line;
    return {o.status, out.Text(), err.Text()};
}

// The words the program's splitting gives for a raw command line.
std::vector<std::string> Words(const std::string& line) {
    const Ran r = Start(kProbe, line);
    std::vector<std::string> words;
    for (size_t start = 0, end; (end = r.out.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(r.out.substr(start, end - start));
    return words;
}

// A folder tree under the temporary folder, removed with everything in it at the end.
class Tree {
public:
    Tree() {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        root_ = os::ToUtf8(dir) + "kolvex-win-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++count_);
        Folder("");
    }
    ~Tree() { Remove(Wide("")); }
    // The tree's own path, or one below it ("a\\b").
    std::string Path(const std::string& rel = "") const { return rel.empty() ? root_ : root_ + "\\" + rel; }
    void Folder(const std::string& rel) const { CreateDirectoryW(Wide(rel).c_str(), nullptr); }
    // A file last written `ageDays` before now, or at `when` (a FILETIME) when that is given. It
    // holds `text`, or its own relative path.
    void File(const std::string& rel, double ageDays, DWORD attributes = 0, int64_t when = 0,
              const std::string& text = "") const {
        const std::wstring path = Wide(rel);
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        const std::string& content = text.empty() ? rel : text;
        DWORD n = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
        if (when == 0) when = Now() - static_cast<int64_t>(ageDays * kDay);
        const FILETIME t = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
        SetFileTime(h, nullptr, nullptr, &t);
        CloseHandle(h);
        if (attributes) SetFileAttributesW(path.c_str(), attributes);
    }
    bool Has(const std::string& rel) const { return GetFileAttributesW(Wide(rel).c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::string Read(const std::string& rel) const { return ReadAll(Wide(rel)); }
    static int64_t Now() {
        FILETIME t;
        GetSystemTimeAsFileTime(&t);
        return static_cast<int64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    }

private:
    // The tree's own calls work past MAX_PATH on Windows too, not only under Wine.
    std::wstring Wide(const std::string& rel) const { return L"\\\\?\\" + os::ToWide(Path(rel)); }
    static void Remove(const std::wstring& path) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring child = path + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    Remove(child);
                } else {
                    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(path.c_str());
    }
    static inline int count_ = 0;
    std::string root_;
};

// The preview's lines, their names unescaped as a user's script would read them.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Unescape(out.substr(start, end - start)));
    return lines;
}

}  // namespace

// The splitting scripts written for the original rely on: "" is no parameter, a backslash is an
// ordinary character. Neither CommandLineToArgvW nor the C runtime splits so.
TEST(WindowsProgram, SplitsItsRawCommandLineByItsOwnRule) {
    using W = std::vector<std::string>;
    struct Case {
        std::string line;
        W want;
    } cases[] = {
        {"kolvex.exe C:\\Src \"\" 30", {"kolvex.exe", "C:\\Src", "30"}},
        {"kolvex.exe \"C:\\My Files\\\" D:\\Out 7 *.*", {"kolvex.exe", "C:\\My Files\\", "D:\\Out", "7", "*.*"}},
        {"kolvex.exe a\\\\\"b c\" \\\\server\\share", {"kolvex.exe", "a\\\\b c", "\\\\server\\share"}},
        {"\"C:\\Program Files\\kolvex.exe\"\t/d  \"\"  -2", {"C:\\Program Files\\kolvex.exe", "/d", "-2"}},
        {"kolvex.exe pre\"a b\"post \"unclosed", {"kolvex.exe", "prea bpost", "unclosed"}},
        {"kolvex.exe", {"kolvex.exe"}},
        // Beyond ASCII, and a lone surrogate, which Windows allows in a command line as in a name.
        {"kolvex.exe C:\\\xc3\xa9t\xc3\xa9 \"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\" x\xed\xa0\x80y",
         {"kolvex.exe", "C:\\\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "x\xed\xa0\x80y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Words(c.line), c.want) << c.line;
}

// The same rule reaches the program's fields: with "" passed over, 30 is the destination and
// the days are missing, which is a parameter error, where the C runtime's splitting would
// have started a delete.
TEST(WindowsProgram, AnEmptyQuotedArgumentIsNoParameter) {
    Tree t;
    t.File("old.log", 40);
    const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path()) + " \"\" 30 *.* /auto");
    EXPECT_EQ(r.status, 2u) << r.err;
    EXPECT_TRUE(t.Has("old.log"));
    EXPECT_FALSE(t.Has("30")) << "nothing was moved to the shifted destination";
}

TEST(WindowsProgram, UnattendedRunsReportThroughTheExitStatus) {
    struct Case {
        const char* name;
        std::string params;  // after the source
        DWORD status;
        const char* stays;   // a file the run must leave, or null
    } cases[] = {
        {"preview", " /d 30 *.log /auto /list", 0, "old.log"},
        {"preview of a read-only file", " /d 30 *.* /auto /list", 3, "old.txt"},
        {"delete", " /d 30 *.log /auto", 0, "new.log"},
        {"read-only left", " /d 30 *.txt /auto", 3, "old.txt"},
        {"missing source", "\\none /d 30 *.* /auto", 1, "old.log"},
        {"not unattended", " /d 30 *.* /list", 2, "old.log"},
        {"copy without destination", " /d 30 *.* /copy /auto", 2, "old.log"},
        {"days not a number", " /d 30days *.* /auto", 2, "old.log"},
    };
    for (const Case& c : cases) {
        Tree t;
        t.File("old.log", 40);
        t.File("new.log", 1);
        t.File("old.txt", 40, FILE_ATTRIBUTE_READONLY);
        const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path()) + c.params);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (c.stays) {
            EXPECT_TRUE(t.Has(c.stays)) << c.name;
        }
    }
}

// The usage speaks of Windows' own rule; an example with "" would lose a parameter there.
TEST(WindowsProgram, HelpGivesTheWindowsUsage) {
    for (const char* line : {"kolvex.exe /?", "kolvex.exe --help", "\"C:\\Tools\\kolvex.exe\" \"\" -h"}) {
        const Ran r = Start(kKolvex, line);
        EXPECT_EQ(r.status, 0u) << line;
        EXPECT_EQ(r.out, kWindowsUsage) << line;
    }
    EXPECT_EQ(std::string(kWindowsExamples).find("\"\""), std::string::npos);
}

// A redirected standard output gets the preview as UTF-8, whatever the names.
TEST(WindowsProgram, ListsToARedirectedHandleAsUtf8) {
    Tree t;
    const std::string names[] = {"plain.log", "\xc3\xa9t\xc3\xa9.log", "\xe6\x97\xa5\xe6\x9c\xac.log",
                                 "\xf0\x9f\x98\x80.log"};
    for (const std::string& name : names) t.File(name, 40);
    t.File("young.log", 1);
    const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path()) + " /d 30 *.* /auto /list");
    ASSERT_EQ(r.status, 0u) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_EQ(lines.size(), std::size(names)) << r.out;
    for (const std::string& name : names) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "delete\t" + t.Path(name)), lines.end())
            << name << " in\n" << r.out;
        EXPECT_TRUE(t.Has(name)) << "a preview changes nothing";
    }
}

// Windows allows a lone surrogate in a name. The list shows its bytes escaped (they are no
// UTF-8), and read back they name the file again.
TEST(WindowsProgram, ANameThatIsNoValidUtf16ComesBackInTheList) {
    Tree t;
    const std::string name = "x\xed\xa0\x80.log";
    HANDLE h = CreateFileW(os::ToWide(t.Path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "Wine 8 refuses to make a name with a lone surrogate";
    CloseHandle(h);
    const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path()) + " /d -1 *.* /auto /list");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("\\xed\\xa0\\x80.log\n"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"delete\t" + t.Path(name)});
}

// A task run whether its user is logged on or not has a window station no one can see: the
// program must not wait there for an answer, and an unattended run still works.
TEST(WindowsProgram, AWindowStationNoOneSeesIsADisplayNoOneSees) {
    EXPECT_EQ(Start(kProbe, "probe.exe", launch::Station::Hidden).err, "hidden");
    EXPECT_EQ(Start(kProbe, "probe.exe").err, "visible") << "Wine's own window station reports itself visible";

    Tree t;
    t.File("old.log", 40);
    const std::string source = Quoted(t.Path());
    const Ran asked = Start(kKolvex, "kolvex.exe " + source + " /d 30 *.*", launch::Station::Hidden);
    EXPECT_EQ(asked.status, 2u);
    EXPECT_NE(asked.err.find("nothing was done"), std::string::npos) << asked.err;
    EXPECT_TRUE(t.Has("old.log"));
    const Ran unattended = Start(kKolvex, "kolvex.exe " + source + " /d 30 *.* /auto", launch::Station::Hidden);
    EXPECT_EQ(unattended.status, 0u) << unattended.err;
    EXPECT_FALSE(t.Has("old.log"));
}

// What is write-protected is left as it was, and the run says so with status 3: a read-only
// source is copied but stays, a read-only or hidden target is not replaced.
TEST(WindowsProgram, ReadOnlySourcesAndProtectedTargetsAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        DWORD sourceAttributes, targetAttributes;  // 0: no target there
        const char* switches;
        bool sourceStays;
        std::string targetHolds;
        DWORD status;
    } cases[] = {
        {"move", 0, 0, " /auto", false, "src\\old.log", 0},
        {"read-only source, move", FILE_ATTRIBUTE_READONLY, 0, " /auto", true, "src\\old.log", 3},
        {"read-only target, move", 0, FILE_ATTRIBUTE_READONLY, " /auto", true, "target", 3},
        {"read-only target, copy", 0, FILE_ATTRIBUTE_READONLY, " /copy /auto", true, "target", 3},
        {"hidden target, copy", 0, FILE_ATTRIBUTE_HIDDEN, " /copy /auto", true, "target", 3},
        {"writable target, copy", 0, FILE_ATTRIBUTE_NORMAL, " /copy /auto", true, "src\\old.log", 0},
    };
    for (const Case& c : cases) {
        Tree t;
        t.Folder("src");
        t.Folder("dst");
        t.File("src\\old.log", 40, c.sourceAttributes);
        if (c.targetAttributes) t.File("dst\\old.log", 40, c.targetAttributes, 0, "target");
        const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path("src")) + " " + Quoted(t.Path("dst")) + " 30 *.*" +
                                         c.switches);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(t.Has("src\\old.log"), c.sourceStays) << c.name;
        EXPECT_EQ(t.Read("dst\\old.log"), c.targetHolds) << c.name;
    }
}

// A tree whose paths pass MAX_PATH (260) moves whole, and its preview lists it whole.
TEST(WindowsProgram, PathsPastMaxPathMoveWhole) {
    Tree t;
    std::string rel = "src";
    t.Folder(rel);
    for (int level = 0; t.Path(rel).size() < 300; ++level) {
        rel += "\\level " + std::to_string(level);
        t.Folder(rel);
    }
    t.File(rel + "\\old.log", 40);
    const std::string below = rel.substr(4) + "\\old.log", dst = t.Path("dst");
    const std::string line = "kolvex.exe " + Quoted(t.Path("src")) + " " + Quoted(dst) + " 30 *.* /auto";
    const Ran preview = Start(kKolvex, line + " /list");
    ASSERT_EQ(preview.status, 0u) << preview.err;
    const std::vector<std::string> lines = Lines(preview.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "move\t" + t.Path(rel + "\\old.log") + "\t" + dst + "\\" + below),
              lines.end())
        << preview.out;
    const Ran run = Start(kKolvex, line);
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_TRUE(t.Has("dst\\" + below));
    EXPECT_FALSE(t.Has(rel + "\\old.log"));
}

// The cutoff is a local midnight: a file an hour before it and one an hour after are told
// apart. CTest runs this in zones far to either side of UTC as well (Wine follows TZ, and the
// program inherits this process's zone), where no choice of UTC midnight would tell them apart.
TEST(WindowsProgram, CutoffIsTheLocalMidnightOfTheZoneItRunsIn) {
    TIME_ZONE_INFORMATION zone;
    const DWORD kind = GetTimeZoneInformation(&zone);
    const int64_t biasMinutes = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
    const int64_t hour = kDay / 24, offset = -biasMinutes * hour / 60, now = Tree::Now();
    const int64_t midnight = (now + offset) / kDay * kDay - offset;  // today's, here
    Tree t;
    t.File("before.log", 0, 0, midnight - hour);
    t.File("after.log", 0, 0, midnight + hour);
    // Newer than one day: from today's midnight on.
    const Ran r = Start(kKolvex, "kolvex.exe " + Quoted(t.Path()) + " /d -1 *.* /auto /list");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"delete\t" + t.Path("after.log")}) << "bias " << biasMinutes;
}

// kolvex.com, the console program a prompt finds first when "kolvex" is typed. What it passes on
// is shown by a stand-in for kolvex.exe, started by a copy of kolvex.com named after it; the
// real pair is run the same way as kolvex.exe alone.
namespace {

const std::wstring kConsoleKolvex = Beside(L"..\\kolvex.com");
const std::wstring kStandIn = Beside(L"standin.com");

// A pipe's read end and the inheritable write end a started program writes into.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    Pipe() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        CreatePipe(&read, &write, &inherit, 0);
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    }
    ~Pipe() {
        CloseHandle(read);
        if (write) CloseHandle(write);
    }
    // One line, without its line feed; empty once the pipe has closed.
    std::string Line() {
        std::string line;
        char c;
        DWORD n = 0;
        while (ReadFile(read, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
        return line;
    }
};

// The stand-in's copy of kolvex.com, not waited for: its standard output is a pipe, read while
// it runs.
class Started {
public:
    explicit Started(const std::string& line) {
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out_.write;
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring wide = os::ToWide(line);
        started_ = CreateProcessW(kStandIn.c_str(), wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &start, &process_);
        CloseHandle(out_.write);
        out_.write = nullptr;
        if (started_) CloseHandle(process_.hThread);
    }
    ~Started() {
        if (!started_) return;
        TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hProcess);
    }
    bool Ok() const { return started_; }
    DWORD Id() const { return process_.dwProcessId; }
    HANDLE Process() const { return process_.hProcess; }
    std::string Line() { return out_.Line(); }
    DWORD Status() const {
        DWORD status = 0;
        WaitForSingleObject(process_.hProcess, INFINITE);
        GetExitCodeProcess(process_.hProcess, &status);
        return status;
    }

private:
    Pipe out_;
    PROCESS_INFORMATION process_ = {};
    bool started_ = false;
};

// Ended, or still running after a minute: long enough on a loaded machine for a program that
// should end at once.
bool Ends(DWORD id) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!h) return true;  // gone already
    const bool ended = WaitForSingleObject(h, 60000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// standin.com, the copy of kolvex.com beside standin.exe, is made by the build.
class ConsoleProgram : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(GetFileAttributesW(kStandIn.c_str()), INVALID_FILE_ATTRIBUTES); }
};

}  // namespace

// Only the program's name is replaced, by kolvex's own rule for the first word, and the rest of
// the line goes on as it came, "" and backslashes before quotes included.
TEST_F(ConsoleProgram, PassesItsCommandLineOnWithOnlyTheProgramNameReplaced) {
    const std::string standIn = os::ToUtf8(Beside(L"standin.exe"));
    struct Case {
        std::string line, rest;
    } cases[] = {
        {"kolvex", ""},
        {"kolvex C:\\Src \"\" 30 *.* /auto", " C:\\Src \"\" 30 *.* /auto"},
        {"kolvex \"C:\\My Files\\\" D:\\Out\t 7 \"\"", " \"C:\\My Files\\\" D:\\Out\t 7 \"\""},
        {"\"C:\\Program Files\\Kolvex\\kolvex.com\"\t/d \"unclosed", "\t/d \"unclosed"},
        {"  \"\" kolvex.com x", " x"},
        {"ko\"l v\"ex.com \"a b\"", " \"a b\""},
        {"kolvex C:\\\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", " C:\\\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        const Ran r = Start(kStandIn, c.line);
        EXPECT_EQ(r.status, 0u) << c.line;
        EXPECT_EQ(r.out, Quoted(standIn) + c.rest) << c.line;
    }
}

TEST_F(ConsoleProgram, EndsWithTheStatusOfTheProgramItStarted) {
    for (DWORD status : {0u, 1u, 2u, 3u, 259u /* STILL_ACTIVE */, 0xC000013Au, 0xFFFFFFFFu}) {
        const Ran r = Start(kStandIn, "standin.com exit " + std::to_string(status));
        EXPECT_EQ(r.status, status);
    }
}

// Without its .exe beside it, it says so and ends with status 2: nothing ran.
TEST_F(ConsoleProgram, WithoutItsProgramNothingRuns) {
    const std::wstring lonely = Beside(L"lonely.com");
    ASSERT_TRUE(CopyFileW(kConsoleKolvex.c_str(), lonely.c_str(), FALSE));
    const Ran r = Start(lonely, "lonely.com /d 30 *.* /auto");
    DeleteFileW(lonely.c_str());
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find(os::ToUtf8(Beside(L"lonely.exe")) + " cannot be started ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was done"), std::string::npos) << r.err;
}

// Its standard input, output and error, and its current folder, are the program's.
TEST_F(ConsoleProgram, PassesOnItsHandlesAndFolder) {
    Tree t;
    const std::wstring input = os::ToWide(t.Path("input.txt"));
    HANDLE h = CreateFileW(input.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD n = 0;
    WriteFile(h, "line one\nline two\n", 18, &n, nullptr);
    CloseHandle(h);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    h = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    Capture out, err;
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = h;
    start.hStdOutput = out.Handle();
    start.hStdError = err.Handle();
    std::wstring line = L"standin.com echo";
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(kStandIn.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               os::ToWide(t.Path()).c_str(), &start, &process));
    CloseHandle(h);
    DWORD status = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out.Text(), "line one\nline two\n");
    EXPECT_EQ(err.Text(), t.Path());
}

// Ended from outside (a task stopped, its console closed), it takes the program with it.
TEST_F(ConsoleProgram, TheProgramEndsWithIt) {
    Started com("standin.com wait");
    ASSERT_TRUE(com.Ok());
    const DWORD child = std::stoul(com.Line());
    ASSERT_TRUE(TerminateProcess(com.Process(), 7));
    EXPECT_TRUE(Ends(child));
}

// Ctrl+C reaches every program of the console. kolvex.com lives on, and the program decides: one
// with a handler of its own answers (here with status 42), one without ends as such programs do,
// and kolvex.com ends with the program's status either way. On Windows a window program hears
// it only once attached to the console, as kolvex.exe is when it writes there, and kolvex.com
// ends one that is not as the event would have; Wine attaches it from the start.
BOOL WINAPI Unmoved(DWORD) { return TRUE; }  // a handler, unlike ignoring, is not inherited

TEST_F(ConsoleProgram, CtrlCIsForTheProgramToAnswer) {
    if (!GetConsoleProcessList(std::vector<DWORD>(4).data(), 4)) GTEST_SKIP() << "no console to press Ctrl+C in";
    ASSERT_TRUE(SetConsoleCtrlHandler(Unmoved, TRUE));
    for (const char* line : {"standin.com console", "standin.com wait"}) {
        Started com(line);
        ASSERT_TRUE(com.Ok()) << line;
        HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(com.Line()));
        ASSERT_TRUE(child) << line;
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << line;
        const DWORD status = com.Status();
        DWORD childStatus = STILL_ACTIVE;
        EXPECT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0) << line;
        GetExitCodeProcess(child, &childStatus);
        CloseHandle(child);
        EXPECT_EQ(status, childStatus) << line;
        if (line == std::string("standin.com console")) {
            EXPECT_EQ(status, 42u);
        }
    }
    SetConsoleCtrlHandler(Unmoved, FALSE);
}

// The real pair: kolvex.com gives what kolvex.exe gives, the usage included.
TEST_F(ConsoleProgram, RunsKolvexExeAsItRunsAlone) {
    Tree t;
    t.File("old.log", 40);
    t.File("new.log", 1);
    t.File("old.txt", 40, FILE_ATTRIBUTE_READONLY);
    const std::string source = Quoted(t.Path());
    for (const std::string params : {" /d 30 *.log /auto /list", " /d 30 *.* /auto /list", "\\none /d 30 *.* /auto",
                                     " \"\" 30 *.* /auto", " /d 30 *.* /list", " /?"}) {
        const std::string line = (params == " /?" ? "kolvex" : "kolvex " + source) + params;
        const Ran alone = Start(kKolvex, line), behind = Start(kConsoleKolvex, line);
        EXPECT_EQ(behind.status, alone.status) << line;
        EXPECT_EQ(behind.out, alone.out) << line;
        EXPECT_EQ(behind.err, alone.err) << line;
    }
    EXPECT_TRUE(t.Has("old.log"));
}
