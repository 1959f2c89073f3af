// What only the Windows layer has to answer: the texts it gives the system for a path, the
// attributes it tests itself instead of trusting the system's refusal, the identity checks of
// its handle-based delete and move, and the folder routines' answers on Windows.
#include <gtest/gtest.h>

#include <windows.h>
// The layer's names, not the system's A/W macros.
#undef CopyFile
#undef DeleteFile
#undef MoveFile

#include <filesystem>
#include <fstream>

#include "QvFileManip.h"
#include "Wtf8.h"
#include "ErrorPrint.h"
#include "os.h"

namespace {

namespace fs = std::filesystem;

bool OnWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::wstring CurrentFolder() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return std::wstring(buf, n);
}

// A temporary folder, removed with everything in it at the end.
class Scratch {
public:
    Scratch() {
        static unsigned counter = 0;
        root_ = fs::temp_directory_path() /
                (L"kolvex-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        fs::create_directories(root_);
    }
    ~Scratch() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(root_, ec);
    }
    std::string Path(const std::string& rel = "") const {
        const std::string root = os::ToUtf8(root_.wstring());
        return rel.empty() ? root : root + "\\" + rel;
    }
    std::wstring Wide(const std::string& rel) const { return os::ToWide(Path(rel)); }
    void File(const std::string& rel, const std::string& content, DWORD attrs = 0) const {
        std::ofstream(fs::path(Wide(rel)), std::ios::binary) << content;
        if (attrs) ::SetFileAttributesW(Wide(rel).c_str(), attrs);
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(fs::path(Wide(rel)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path root_;
};

os::FileInfo InfoAt(const os::Dir& d, const char* name) {
    os::FileInfo info;
    EXPECT_TRUE(d.InfoAt(name, false, info, nullptr)) << name;
    return info;
}

TEST(Win32Paths, LongTextsGetTheirFullPrefixedFormAndShortOnesStayAsGiven) {
    const std::string l(250, 'l');
    const std::wstring wl(250, L'l');
    const std::wstring cwd = CurrentFolder();
    const std::wstring cwdLong = cwd.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + cwd.substr(2) : L"\\\\?\\" + cwd;
    struct Case {
        std::string text;
        std::wstring want;
    } cases[] = {
        // Short texts go to the system exactly as given: no prefix, no resolving.
        {"C:\\a\\..\\b\\", L"C:\\a\\..\\b\\"},
        {"C:/x/y", L"C:/x/y"},
        {"rel\\x", L"rel\\x"},
        {"", L""},
        // Long ones are made full, "." and ".." resolved and "/" turned into "\", then prefixed.
        {"C:\\" + l + "\\x", L"\\\\?\\C:\\" + wl + L"\\x"},
        {"C:/" + l + "/x/", L"\\\\?\\C:\\" + wl + L"\\x\\"},
        {"C:\\skip\\..\\" + l + "\\.\\x", L"\\\\?\\C:\\" + wl + L"\\x"},
        {"\\\\server\\share\\" + l, L"\\\\?\\UNC\\server\\share\\" + wl},
        {"//server/share/" + l, L"\\\\?\\UNC\\server\\share\\" + wl},
        {l + "\\x", cwdLong + (cwdLong.back() == L'\\' ? L"" : L"\\") + wl + L"\\x"},
        // Already in the system's own form: as it stands.
        {"\\\\?\\C:\\" + l + "\\..", L"\\\\?\\C:\\" + wl + L"\\.."},
        {"\\\\?\\UNC\\server\\share\\" + l, L"\\\\?\\UNC\\server\\share\\" + wl},
    };
    for (const Case& c : cases) EXPECT_EQ(os::SystemPath(c.text), c.want) << c.text;
}

// What the folder routines answer on Windows: the not-found reasons, the level
// separators, and the relative first level.
TEST(Win32Folders, FolderRoutinesGiveTheWindowsAnswers) {
    for (DWORD code : {2, 3, 21, 53, 67, 123, 161}) EXPECT_TRUE(os::IsNotFound(os::Error::System(static_cast<int>(code)))) << code;
    for (DWORD code : {5, 32, 206, 267, 1920}) EXPECT_FALSE(os::IsNotFound(os::Error::System(static_cast<int>(code)))) << code;

    Scratch s;
    s.File("file", "x");
    ASSERT_TRUE(::CreateDirectoryW(s.Wide("dir").c_str(), nullptr));
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {s.Path("dir"), true},       {s.Path("dir\\"), true},        {s.Path("dir/"), true},
        {s.Path("file"), false},     {s.Path("file\\sub"), false},   {s.Path("missing\\x"), false},
        {"", false},                 {s.Path("dir\\..\\dir"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(DirExists(c.path), c.exists) << c.path;

    // Only "\" and ":" separate levels: a/b is one name, made only where a exists.
    EXPECT_FALSE(MakeDirs(s.Path("fwd/a/b")));
    EXPECT_TRUE(MakeDirs(s.Path("x\\y\\z\\")));
    EXPECT_TRUE(DirExists(s.Path("x\\y\\z")));
    EXPECT_FALSE(MakeDirs(s.Path("file\\sub")));
    // Relative texts below the current folder, a missing first level of any length included.
    const std::wstring cwd = CurrentFolder();
    ASSERT_TRUE(::SetCurrentDirectoryW(s.Wide("dir").c_str()));
    const bool made = MakeDirs("out\\sub") && MakeDirs("ab\\cd");
    ::SetCurrentDirectoryW(cwd.c_str());
    EXPECT_TRUE(made);
    EXPECT_TRUE(DirExists(s.Path("dir\\out\\sub")));
    EXPECT_TRUE(DirExists(s.Path("dir\\ab\\cd")));
}

// Where a root's walk starts, for every form of path Windows has; and which link texts lead
// from the link's own folder. Wine makes no links, so the links' own cases run on Windows only.
TEST(Win32Paths, WalksStartWhereThePathStarts) {
    struct Case {
        const char* path;
        bool relative;
    } cases[] = {
        {"C:\\Logs\\old", false}, {"C:/Logs", false},   {"C:", false},          {"C:Logs", false},
        {"\\Logs", false},        {"\\\\server\\share\\x", false},          {"\\\\?\\C:\\x", false},
        {"\\\\?\\UNC\\server\\share\\x", false}, {"\\\\?\\Volume{0}\\x", false},
        {"Logs\\old", true},      {"..\\up", true},    {".", true},
    };
    for (const Case& c : cases) EXPECT_EQ(os::IsRelative(c.path), c.relative) << c.path;

    Scratch s;
    ASSERT_TRUE(::CreateDirectoryW(s.Wide("dir").c_str(), nullptr));
    for (const std::string& path : {s.Path("dir"), s.Path("dir") + "\\", s.Path("dir\\..\\dir")}) {
        size_t rest = 0;
        os::Error err;
        const os::Dir start = os::PathStart(path, rest, &err);
        EXPECT_TRUE(start.IsOpen()) << path << ": " << os::ErrorText(err);
        EXPECT_EQ(rest, 3u) << path;  // "C:\"
        os::FileInfo want, got;
        const os::Dir root = os::OpenRoot(path, &err, nullptr);
        ASSERT_TRUE(root.IsOpen()) << path << ": " << os::ErrorText(err);
        ASSERT_TRUE(os::Dir::Open(s.Path("dir"), nullptr).Info(want, nullptr));
        ASSERT_TRUE(root.Info(got, nullptr));
        EXPECT_TRUE(got.SameFile(want)) << path;
    }
}

// Wine run as root overwrites read-only targets and does not refuse hidden ones, so the layer
// tests the attributes itself; these cases hold on Windows and on Wine alike.
TEST(Win32Attributes, HiddenAndReadOnlyTargetsAreRefusedAndSourcesKeepTheirs) {
    Scratch s;
    ::CreateDirectoryW(s.Wide("src").c_str(), nullptr);
    ::CreateDirectoryW(s.Wide("dst").c_str(), nullptr);
    s.File("src\\hidden", "new", FILE_ATTRIBUTE_HIDDEN);
    s.File("dst\\hidden", "old", FILE_ATTRIBUTE_HIDDEN);
    s.File("src\\plain", "new");
    s.File("dst\\plain", "old", FILE_ATTRIBUTE_HIDDEN);
    if (!(::GetFileAttributesW(s.Wide("dst\\plain").c_str()) & FILE_ATTRIBUTE_HIDDEN))
        GTEST_SKIP() << "this file system keeps no hidden attribute (Wine keeps it only where xattrs work)";
    os::Dir from = os::Dir::Open(s.Path("src"), nullptr), to = os::Dir::Open(s.Path("dst"), nullptr);
    for (const char* name : {"hidden", "plain"}) {
        const os::FileInfo src = InfoAt(from, name);
        const os::Error err = os::CopyFile(from, name, src, to, os::Keep::Copy);
        EXPECT_TRUE(os::IsTargetProtected(err)) << name << ": " << os::ErrorText(err);
        EXPECT_TRUE(os::IsTargetProtected(os::MoveFile(from, name, src, to))) << name;
        EXPECT_EQ(s.Read(std::string("dst\\") + name), "old");
    }
    ::SetFileAttributesW(s.Wide("dst\\hidden").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(os::CopyFile(from, "hidden", InfoAt(from, "hidden"), to, os::Keep::Copy), os::Error());
    EXPECT_TRUE(::GetFileAttributesW(s.Wide("dst\\hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(s.Read("dst\\hidden"), "new");
}

// The delete and the rename act through a handle on the examined file, and only while it is
// that file, unchanged; a read-only file is not moved by rename, though Windows would.
TEST(Win32Handles, OnlyTheExaminedFileIsDeletedOrMoved) {
    Scratch s;
    ::CreateDirectoryW(s.Wide("dst").c_str(), nullptr);
    s.File("swapped", "mine");
    s.File("written", "mine");
    s.File("ro", "mine", FILE_ATTRIBUTE_READONLY);
    os::Dir d = os::Dir::Open(s.Path(), nullptr), dst = os::Dir::Open(s.Path("dst"), nullptr);
    const os::FileInfo swapped = InfoAt(d, "swapped"), written = InfoAt(d, "written"), ro = InfoAt(d, "ro");
    // Another file put in its place (made first, so it cannot reuse the old one's number).
    s.File("theirs", "theirs");
    ASSERT_TRUE(::MoveFileExW(s.Wide("theirs").c_str(), s.Wide("swapped").c_str(), MOVEFILE_REPLACE_EXISTING));
    std::ofstream(fs::path(s.Wide("written")), std::ios::binary | std::ios::app) << " and more";
    // A file written to since is still the one examined: a rename moves its new data along,
    // but a delete would lose it.
    struct Case {
        const char* name;
        const os::FileInfo& examined;
        bool movable;
    } cases[] = {{"swapped", swapped, false}, {"written", written, true}};
    for (const Case& c : cases) {
        EXPECT_TRUE(os::DeleteFile(d, c.name, c.examined)) << c.name;
        EXPECT_TRUE(fs::exists(s.Wide(c.name))) << c.name;
        EXPECT_EQ(!os::MoveFile(d, c.name, c.examined, dst), c.movable) << c.name;
        EXPECT_EQ(fs::exists(s.Wide(c.name)), !c.movable) << c.name;
    }
    EXPECT_EQ(s.Read("swapped"), "theirs");
    EXPECT_EQ(s.Read("dst\\written"), "mine and more");
    EXPECT_TRUE(os::MoveFile(d, "ro", ro, dst));
    EXPECT_TRUE(os::DeleteFile(d, "ro", ro));
    EXPECT_EQ(s.Read("ro"), "mine");
    EXPECT_FALSE(fs::exists(s.Wide("dst\\ro")));
}

// A listing's place survives the deletions the walk itself makes before it comes back: it goes
// on after the last name delivered (the sub-folder the walk went down into, which stays), not
// after as many entries as were delivered.
TEST(Win32Listing, APlaceHoldsWhenEntriesBeforeItAreDeleted) {
    Scratch s;
    for (int i = 0; i < 30; ++i) s.File("f" + std::to_string(100 + i), "x");
    std::vector<std::string> first, rest;
    int64_t place = 0;
    {
        os::Dir d = os::Dir::Open(s.Path(), nullptr);
        os::Entry e;
        while (first.size() < 12 && d.Next(e)) first.push_back(e.name);
        place = d.Place();
        while (d.Next(e)) rest.push_back(e.name);
    }
    for (const std::string& name : first)
        if (name[0] == 'f' && name != first.back()) ::DeleteFileW(s.Wide(name).c_str());
    os::Dir again = os::Dir::Open(s.Path(), nullptr);
    ASSERT_TRUE(again.GoTo(place));
    std::vector<std::string> got;
    os::Entry e;
    while (again.Next(e)) got.push_back(e.name);
    EXPECT_EQ(got, rest);
}

// Between two volumes a move is no rename: it says so, and the sweep's copy, flush and delete
// work across them. Under Wine the host's /tmp as Z: is another volume than the prefix's C:.
TEST(Win32Volumes, AMoveToAnotherVolumeIsCrossDeviceAndTheCopyWorks) {
    Scratch s;
    ::CreateDirectoryW(s.Wide("src").c_str(), nullptr);
    s.File("src\\f", "data");
    const std::wstring other = L"Z:\\tmp\\kolvex-win-other-" + std::to_wstring(::GetCurrentProcessId());
    if (!OnWine() || !::CreateDirectoryW(other.c_str(), nullptr)) GTEST_SKIP() << "no second volume to move to";
    os::Dir from = os::Dir::Open(s.Path("src"), nullptr), to = os::Dir::Open(os::ToUtf8(other), nullptr);
    ASSERT_TRUE(to.IsOpen());
    if (from.Device() == to.Device()) {
        ::RemoveDirectoryW(other.c_str());
        GTEST_SKIP() << "both folders report one volume";
    }
    const os::FileInfo src = InfoAt(from, "f");
    EXPECT_TRUE(os::IsCrossDevice(os::MoveFile(from, "f", src, to)));
    EXPECT_EQ(os::CopyFile(from, "f", src, to, os::Keep::Move), os::Error());
    EXPECT_EQ(to.SyncFileSystem(), os::Error());
    EXPECT_EQ(os::DeleteFile(from, "f", InfoAt(from, "f")), os::Error());
    EXPECT_EQ(InfoAt(to, "f").size, 4);
    EXPECT_FALSE(fs::exists(s.Wide("src\\f")));
    ::DeleteFileW((other + L"\\f").c_str());
    ::RemoveDirectoryW(other.c_str());
}

// A sparse file's holes stay holes in its copy, and its data is where it was.
TEST(Win32Sparse, ACopyOfASparseFileKeepsItsHoles) {
    Scratch s;
    ::CreateDirectoryW(s.Wide("src").c_str(), nullptr);
    ::CreateDirectoryW(s.Wide("dst").c_str(), nullptr);
    constexpr int64_t kSize = int64_t{1} << 30;
    {
        HANDLE h = ::CreateFileW(s.Wide("src\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD got = 0;
        const bool sparse = ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
        LARGE_INTEGER at;
        at.QuadPart = kSize - 4;
        ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        ::WriteFile(h, "tail", 4, &got, nullptr);
        ::CloseHandle(h);
        DWORD high = 0;
        const DWORD low = ::GetCompressedFileSizeW(s.Wide("src\\f").c_str(), &high);
        if (!sparse || ((int64_t{high} << 32) | low) > kSize / 2) GTEST_SKIP() << "no sparse files on this volume";
    }
    os::Dir from = os::Dir::Open(s.Path("src"), nullptr), to = os::Dir::Open(s.Path("dst"), nullptr);
    const os::FileInfo src = InfoAt(from, "f");
    ASSERT_EQ(os::CopyFile(from, "f", src, to, os::Keep::Copy), os::Error());
    EXPECT_EQ(InfoAt(to, "f").size, kSize);
    DWORD high = 0;
    const DWORD low = ::GetCompressedFileSizeW(s.Wide("dst\\f").c_str(), &high);
    EXPECT_LT((int64_t{high} << 32) | low, kSize / 2);
    std::ifstream in(fs::path(s.Wide("dst\\f")), std::ios::binary);
    in.seekg(kSize - 4);
    std::string tail(4, ' ');
    in.read(tail.data(), 4);
    EXPECT_EQ(tail, "tail");
}

// A name that is not valid UTF-16 (a lone surrogate, which Windows allows) is carried as WTF-8
// and found again by the name the listing gave.
TEST(Win32Names, ALoneSurrogateNameRoundTrips) {
    const std::wstring lone = L"lone \xD800 surrogate";
    const std::string name = os::ToUtf8(lone);
    EXPECT_EQ(name, "lone \xed\xa0\x80 surrogate");
    if (OnWine()) GTEST_SKIP() << "Wine 8 keeps names as UTF-8 on the Unix side and refuses an unpaired surrogate";
    Scratch s;
    ASSERT_EQ(os::MakeFolder(s.Path(name)), os::Error());
    os::Dir d = os::Dir::Open(s.Path(), nullptr);
    os::Entry e;
    bool listed = false;
    while (d.Next(e)) listed |= name == e.name;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(d.OpenChild(name.c_str(), false, nullptr).IsOpen());
}

// Alternate data streams go with a copy, as CopyFileW takes them.
TEST(Win32Streams, ACopyKeepsAlternateDataStreams) {
    Scratch s;
    ::CreateDirectoryW(s.Wide("src").c_str(), nullptr);
    ::CreateDirectoryW(s.Wide("dst").c_str(), nullptr);
    DWORD flags = 0;
    const std::wstring volume = s.Wide("").substr(0, 3);
    if (!::GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        !(flags & FILE_NAMED_STREAMS))
        GTEST_SKIP() << "no alternate data streams on this volume (Wine 8 has none)";
    s.File("src\\f", "main");
    HANDLE h = ::CreateFileW(s.Wide("src\\f:extra").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD w = 0;
    ::WriteFile(h, "side", 4, &w, nullptr);
    ::CloseHandle(h);
    os::Dir from = os::Dir::Open(s.Path("src"), nullptr), to = os::Dir::Open(s.Path("dst"), nullptr);
    unsigned lost = 99;
    ASSERT_EQ(os::CopyFile(from, "f", InfoAt(from, "f"), to, os::Keep::Copy, &lost), os::Error());
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(s.Read("dst\\f"), "main");
    EXPECT_EQ(s.Read("dst\\f:extra"), "side");
}

}  // namespace
