// What every OS layer promises through os.h, tested through os.h alone (with std::filesystem to
// build and read back the trees), so that each platform's implementation passes the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ErrorPrint.h"
#include "os.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Copies the char8_t bytes of the UTF-8 form into a plain std::string, and FromU8 does the
// reverse, so names that are not ASCII keep their exact bytes whatever the platform's native path
// encoding.
std::string U8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
fs::path FromU8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// One row of the table that Scratch::Build reads. An ageDays of 0 keeps the time the write gave,
// and readOnly clears every write bit once the file is written.
struct Item {
    std::string rel;  // "/" separates levels; a trailing "/" makes a folder
    std::string content = "x";
    double ageDays = 0;
    bool readOnly = false;
};

// A temporary folder built from a table of items and removed, read-only files included, at the end.
class Scratch {
public:
    // The steady_clock count alone could repeat within one tick, so the per-process counter is
    // added to keep two Scratch objects built in quick succession in different roots.
    Scratch() {
        static unsigned counter = 0;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root_ = fs::temp_directory_path() / ("kolvex-os-" + std::to_string(stamp) + "-" + std::to_string(++counter));
        fs::create_directories(root_);
    }
    // Cleanup works through error_code overloads, which report through ec instead of throwing. A
    // failed step ends the loop early rather than escaping the destructor.
    ~Scratch() {
        std::error_code ec;
        // Shortening comes first, so that the permission walk and remove_all below only ever see
        // short paths.
        Shorten(root_);
        // Owner write is added back to every entry so that remove_all can delete files that Build
        // made read-only.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Table paths always use "/", which is turned into os::kSep; for example "sub/inner.log"
    // becomes root, kSep, "sub", kSep, "inner.log". An empty rel gives the root with no trailing
    // separator.
    std::string Path(const std::string& rel = "") const {
        std::string p = U8(root_);
        if (rel.empty()) return p;
        p += os::kSep;
        for (char c : rel) p += c == '/' ? os::kSep : c;
        return p;
    }
    fs::path FsPath(const std::string& rel) const { return FromU8(Path(rel)); }

    void Build(const std::vector<Item>& items) const {
        for (const Item& i : items) {
            const fs::path p = FsPath(i.rel);
            // A trailing "/" makes the folder and every missing parent. Otherwise the parents are
            // made first and then the file.
            if (i.rel.back() == '/') {
                fs::create_directories(p);
                continue;
            }
            fs::create_directories(p.parent_path());
            std::ofstream(p, std::ios::binary) << i.content;
            // The ofstream above is a temporary that closes at the end of its statement, so the
            // data is already written when the time is set. Days become whole seconds: 40 gives
            // 3,456,000 and 12.5 gives 1,080,000.
            if (i.ageDays != 0)
                fs::last_write_time(p, fs::file_time_type::clock::now() -
                                           std::chrono::seconds(static_cast<int64_t>(i.ageDays * 86400)));
            // Group and others lose their write bits too, so the file counts as write-protected
            // whatever the platform reads.
            if (i.readOnly) fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        }
    }
    // The text is read byte for byte in binary mode. A missing file gives an empty text, because
    // the failed stream yields an empty range.
    std::string Read(const std::string& rel) const {
        std::ifstream in(FsPath(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in a folder, sorted, as the layer lists them ("." and ".." left out).
    Strings Names(const std::string& rel = "") const {
        Strings names;
        os::Dir d = os::Dir::Open(Path(rel), nullptr);
        os::Entry e;
        // No error is asked for here; the listing simply ends at the first false from Next.
        while (d.Next(e))
            if (std::string(e.name) != "." && std::string(e.name) != "..") names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    // Gives every entry a short name, top down, so that no path of the tree is too long for a
    // standard library that knows no \\?\ paths (MinGW's), however deep the tree went.
    static void Shorten(const fs::path& dir) {
        // Renames every entry to "~0", "~1" and so on, then descends into each renamed folder, so
        // each level's path is already short before its children are listed.
        std::error_code ec;
        std::vector<fs::path> entries;
        // The entries are gathered before any is renamed, since renaming while the iterator is
        // open would disturb the listing.
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        int n = 0;
        for (const fs::path& from : entries) {
            const fs::path to = dir / ("~" + std::to_string(n++));
            fs::rename(from, to, ec);
            // Folders reached through a symbolic link are not entered, which keeps the renaming
            // inside the tree.
            if (fs::is_directory(to, ec) && !fs::is_symlink(to, ec)) Shorten(to);
        }
    }

    fs::path root_;
};

// The Dir is returned even when it did not open. The failure is recorded with the layer's own text
// and the test carries on.
os::Dir Open(const std::string& path) {
    os::Error err;
    os::Dir d = os::Dir::Open(path, &err);
    EXPECT_TRUE(d.IsOpen()) << path << ": " << os::ErrorText(err);
    return d;
}

// On failure a default FileInfo is returned and the failure is recorded under the name.
os::FileInfo InfoAt(const os::Dir& d, const char* name) {
    os::FileInfo info;
    os::Error err;
    EXPECT_TRUE(d.InfoAt(name, false, info, &err)) << name << ": " << os::ErrorText(err);
    return info;
}

// Seconds and nanoseconds must both agree, so a copy that kept only whole seconds fails this
// comparison.
bool SameTime(const os::Timestamp& a, const os::Timestamp& b) { return a.sec == b.sec && a.nsec == b.nsec; }

// A name of 200 characters, not ASCII, and one of 120: together past MAX_PATH below any root.
const std::string kUnicode = "\xc3\xbcn\xc3\xaf\xc2\xa9\xc3\xb8" "d\xc3\xa9 \xe2\x82\xac.txt";
const std::string kLong = std::string(200, 'l');

TEST(OsContract, ListingGivesEveryEntryWithTheFactsOfItsOwnLook) {
    Scratch s;
    s.Build({{"plain.txt", "abc", 40}, {"sub/"}, {"sub/inner.log"}, {kUnicode, "unicode"}, {"ro.txt", "r", 0, true},
             {"empty", ""}});
    os::Dir d = Open(s.Path());
    std::map<std::string, os::Entry> seen;
    std::map<std::string, os::FileInfo> listed;
    os::Entry e;
    // err starts as a real error, so the check after the loop shows that Next cleared it at the
    // end of the listing and did not just leave it untouched.
    os::Error err = os::Error::System(-1);
    while (d.Next(e, &err)) {
        seen[e.name] = e;
        // e.info is filled only where the listing itself gives the facts, and only those entries
        // are compared with InfoAt below.
        if (e.info) listed[e.name] = *e.info;
    }
    EXPECT_FALSE(err) << os::ErrorText(err);
    const std::set<std::string> want = {"plain.txt", "sub", kUnicode, "ro.txt", "empty"};
    for (const std::string& n : want) EXPECT_EQ(seen.count(n), 1u) << n;
    // "." and ".." are allowed, since the layer may list them; any other extra name fails.
    for (const auto& [name, entry] : seen)
        EXPECT_TRUE(want.count(name) || name == "." || name == "..") << "unexpected " << name;

    struct Case {
        std::string name;
        os::Kind kind;
        int64_t size;
        bool writeProtected;
    } cases[] = {
        {"plain.txt", os::Kind::File, 3, false}, {"sub", os::Kind::Folder, -1, false},
        {kUnicode, os::Kind::File, 7, false},    {"ro.txt", os::Kind::File, 1, true},
        {"empty", os::Kind::File, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const os::FileInfo info = InfoAt(d, c.name.c_str());
        EXPECT_EQ(info.kind, c.kind);
        // A size of -1 skips the check; it is used for the folder.
        if (c.size >= 0) {
            EXPECT_EQ(info.size, c.size);
        }
        EXPECT_EQ(info.WriteProtected(), c.writeProtected);
        // Every entry is expected on the same device as the folder that lists it.
        EXPECT_EQ(info.dev, d.Device());
        // Where the listing tells the facts, they must be the ones a look of its own gives:
        // the sweep acts on them without asking again.
        if (!listed.count(c.name)) continue;
        const os::FileInfo& l = listed[c.name];
        EXPECT_EQ(l.kind, info.kind);
        EXPECT_TRUE(l.SameFile(info));
        EXPECT_EQ(l.WriteProtected(), info.WriteProtected());
        // Unchanged is compared for files only. For the folder, kind, identity and write
        // protection must still agree.
        if (c.kind == os::Kind::File) {
            EXPECT_TRUE(l.Unchanged(info));
        }
    }
    // The age given to plain.txt is read back.
    const os::FileInfo plain = InfoAt(d, "plain.txt");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // 40 days is 3,456,000 seconds. The 120-second margin covers the time between Build and this
    // read.
    EXPECT_NEAR(static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(now).count() - plain.mtime.sec),
                40 * 86400.0, 120.0);
}

TEST(OsContract, FoldersOpenRelativeToTheirParentAndKnowTheirIdentity) {
    Scratch s;
    s.Build({{"sub/"}, {"sub/deeper/"}, {"file"}});
    os::Dir root = Open(s.Path());
    os::FileInfo rootInfo;
    ASSERT_TRUE(root.Info(rootInfo, nullptr));
    EXPECT_EQ(rootInfo.kind, os::Kind::Folder);

    // A plain file opened as a folder is expected to fail as not found, just like a missing name.
    struct Case {
        const char* name;
        bool opens;
        bool notFound;
    } cases[] = {{"sub", true, false}, {"missing", false, true}, {"file", false, true}};
    // The second argument is false in every OpenChild call of this file.
    for (const Case& c : cases) {
        os::Error err;
        const os::Dir child = root.OpenChild(c.name, false, &err);
        EXPECT_EQ(child.IsOpen(), c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(os::IsNotFound(err), c.notFound) << c.name << ": " << os::ErrorText(err);
        }
    }
    os::Dir sub = root.OpenChild("sub", false, nullptr);
    ASSERT_TRUE(sub.IsOpen());
    os::FileInfo subInfo;
    ASSERT_TRUE(sub.Info(subInfo, nullptr));
    EXPECT_TRUE(subInfo.SameFile(InfoAt(root, "sub")));
    // "." opened inside sub must name sub itself, and the check after it shows the root is a
    // different folder.
    EXPECT_TRUE(subInfo.SameFile(InfoAt(sub, ".")));
    EXPECT_FALSE(subInfo.SameFile(rootInfo));
    // A folder's ".." is its parent, by identity.
    os::FileInfo upInfo;
    const os::Dir deeper = sub.OpenChild("deeper", false, nullptr);
    // Opening ".." from the deeper handle must reach sub by identity and not just by name.
    const os::Dir up = deeper.OpenChild("..", false, nullptr);
    ASSERT_TRUE(up.IsOpen());
    ASSERT_TRUE(up.Info(upInfo, nullptr));
    EXPECT_TRUE(upInfo.SameFile(subInfo));
    // Our own folders are trusted; some stranger's are not.
    EXPECT_TRUE(os::IsTrusted(subInfo.owner));
    // This test expects an owner id of 0xfffffffe not to count as trusted.
    EXPECT_FALSE(os::IsTrusted(os::Owner{0xfffffffeu}));
    EXPECT_TRUE(root.Writable());
}

TEST(OsContract, AListingGoesOnFromItsPlaceAfterTheFolderWasClosed) {
    Scratch s;
    std::vector<Item> items;
    for (int i = 0; i < 40; ++i) items.push_back({"f" + std::to_string(i)});
    items.push_back({"sub/"});
    s.Build(items);
    Strings all;
    {
        os::Dir d = Open(s.Path());
        os::Entry e;
        while (d.Next(e)) all.push_back(e.name);
    }
    // The stops are before the first entry, after the first, in the middle, one before the end,
    // and at the end, where the resumed listing must give nothing more.
    for (size_t stop : {size_t{0}, size_t{1}, size_t{17}, all.size() - 1, all.size()}) {
        SCOPED_TRACE(stop);
        Strings got;
        int64_t place = 0;
        {
            os::Dir d = Open(s.Path());
            os::Entry e;
            for (size_t i = 0; i < stop && d.Next(e); ++i) got.push_back(e.name);
            // The place is read while d is still open, and the scope then closes d, so resuming
            // relies on the number alone.
            place = d.Place();
        }
        os::Dir again = Open(s.Path());
        // GoTo on a fresh handle must resume at the very next entry, with no repeat or gap, so
        // that got equals all.
        ASSERT_TRUE(again.GoTo(place));
        os::Entry e;
        while (again.Next(e)) got.push_back(e.name);
        EXPECT_EQ(got, all);
    }
}

TEST(OsContract, DeleteRefusesAWriteProtectedFile) {
    Scratch s;
    s.Build({{"plain"}, {"ro", "x", 0, true}});
    os::Dir d = Open(s.Path());
    struct Case {
        const char* name;
        bool deleted;
    } cases[] = {{"plain", true}, {"ro", false}};
    for (const Case& c : cases) {
        // The facts passed in come from InfoAt. A false error value means the file was deleted,
        // while "ro" must be refused and stay on disk.
        const os::Error err = os::DeleteFile(d, c.name, InfoAt(d, c.name));
        EXPECT_EQ(!err, c.deleted) << c.name << ": " << os::ErrorText(err);
        EXPECT_EQ(fs::exists(s.FsPath(c.name)), !c.deleted) << c.name;
    }
}

// The target rules of a copy, a move and the preview's question, one table for all three.
TEST(OsContract, CopyAndMoveApplyTheSameTargetRules) {
    struct Case {
        const char* what;
        std::vector<Item> there;  // in "dst/"
        bool ok;
        bool (*refusal)(os::Error);
    } cases[] = {
        {"no target", {}, true, nullptr},
        {"a plain target is replaced", {{"dst/f", "old"}}, true, nullptr},
        {"a folder in the way", {{"dst/f/"}}, false, os::IsTargetFolder},
        {"a write-protected target", {{"dst/f", "old", 0, true}}, false, os::IsTargetProtected},
    };
    for (bool move : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (move ? " (move)" : " (copy)"));
            Scratch s;
            s.Build({{"src/f", "new data", 30}, {"dst/"}});
            s.Build(c.there);
            os::Dir from = Open(s.Path("src")), to = Open(s.Path("dst"));
            const os::FileInfo src = InfoAt(from, "f");
            // before stays empty when there is no target or the target is a folder; otherwise it
            // holds the old data, which a refusal must leave alone.
            const std::string before = c.there.empty() || c.there[0].rel.back() == '/' ? "" : s.Read("dst/f");
            // The refusal is asked for before the action, and the two must agree on every case.
            const os::Error refusal = os::TargetRefusal(to, "f", src);
            const os::Error err = move ? os::MoveFile(from, "f", src, to)
                                       : os::CopyFile(from, "f", src, to, os::Keep::Copy);
            EXPECT_EQ(!err, c.ok) << os::ErrorText(err);
            EXPECT_EQ(!refusal, c.ok) << os::ErrorText(refusal);
            if (c.refusal) {
                EXPECT_TRUE(c.refusal(err)) << os::ErrorText(err);
                EXPECT_TRUE(c.refusal(refusal)) << os::ErrorText(refusal);
            }
            // A refused action leaves both sides as they were, and no temporary file behind.
            EXPECT_EQ(fs::exists(s.FsPath("src/f")), !(move && c.ok));
            if (c.ok) {
                EXPECT_EQ(s.Read("dst/f"), "new data");
                const os::FileInfo copy = InfoAt(to, "f");
                EXPECT_TRUE(SameTime(copy.mtime, src.mtime));
                EXPECT_EQ(copy.size, src.size);
                // A copy is a new file with the same data and time, while a move on one volume
                // keeps the source's identity.
                EXPECT_EQ(copy.SameFile(src), move);  // a move on one volume is a rename
            } else if (!before.empty()) {
                EXPECT_EQ(s.Read("dst/f"), before);
            }
            // "dst" holds just "f" after every outcome, whether file or folder, so no temporary is
            // left behind.
            EXPECT_EQ(s.Names("dst"), Strings{"f"});
        }
    }
}

TEST(OsContract, CopyKeepsTimesAndWriteProtectionAndRefusesTheFileItself) {
    Scratch s;
    // "ro" is 12.5 days old and write-protected, so the copy must carry over both the time and the
    // protection.
    s.Build({{"src/ro", "kept", 12.5, true}, {"src/f", "self"}, {"dst/"}});
    os::Dir from = Open(s.Path("src")), to = Open(s.Path("dst"));
    const os::FileInfo ro = InfoAt(from, "ro");
    ASSERT_EQ(os::CopyFile(from, "ro", ro, to, os::Keep::Copy), os::Error());
    const os::FileInfo copy = InfoAt(to, "ro");
    EXPECT_TRUE(copy.WriteProtected());
    EXPECT_TRUE(SameTime(copy.mtime, ro.mtime));
    EXPECT_EQ(s.Read("dst/ro"), "kept");

    // Onto itself: the copy would truncate it, and the move then delete it.
    const os::FileInfo f = InfoAt(from, "f");
    // Copying "f" into its own folder is refused as the file itself, and the checks below show its
    // data and the folder's names unchanged.
    const os::Error err = os::CopyFile(from, "f", f, from, os::Keep::Copy);
    EXPECT_TRUE(os::IsTargetItself(err)) << os::ErrorText(err);
    EXPECT_TRUE(os::IsTargetItself(os::TargetRefusal(from, "f", f)));
    EXPECT_EQ(s.Read("src/f"), "self");
    EXPECT_EQ(s.Names("src"), (Strings{"f", "ro"}));
}

TEST(OsContract, ACopyOfAFileChangedSinceItWasExaminedIsThrownAway) {
    Scratch s;
    s.Build({{"src/f", "first"}, {"dst/f", "good old"}});
    os::Dir from = Open(s.Path("src")), to = Open(s.Path("dst"));
    const os::FileInfo examined = InfoAt(from, "f");
    // Appending after InfoAt changes the size and time that the copy was given as examined.
    std::ofstream(s.FsPath("src/f"), std::ios::binary | std::ios::app) << " and more";
    // The copy has to notice the difference and throw its work away: the old target and the
    // folder's names stay as they were.
    const os::Error err = os::CopyFile(from, "f", examined, to, os::Keep::Move);
    EXPECT_TRUE(os::IsSourceChanged(err)) << os::ErrorText(err);
    EXPECT_EQ(s.Read("dst/f"), "good old");
    EXPECT_EQ(s.Names("dst"), Strings{"f"});
}

// The hook is a plain function pointer that cannot capture, so the call to fail and its fault live
// in globals that each case sets.
os::testing::Call g_failCall;
os::testing::Fault g_fault;
// Every other call gets Fault::None, so only the chosen call fails.
os::testing::Fault FailOne(os::testing::Call c) { return c == g_failCall ? g_fault : os::testing::Fault::None; }

// Faults the system will not make on demand come through the seam as each platform's own
// error, and a failed copy or move leaves the target as it was.
TEST(OsContract, FaultsArriveAsThePlatformsOwnErrors) {
    using os::testing::Call;
    using os::testing::Fault;
    struct Case {
        bool move;
        Call call;
        Fault fault;
        bool (*is)(os::Error);
    } cases[] = {
        {false, Call::Open, Fault::NotFound, os::IsNotFound},
        {false, Call::CopyData, Fault::NoSpace, nullptr},
        {false, Call::CopyData, Fault::IO, nullptr},
        {true, Call::Rename, Fault::CrossDevice, os::IsCrossDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        Scratch s;
        s.Build({{"src/f", "new"}, {"dst/f", "old"}});
        os::Dir from = Open(s.Path("src")), to = Open(s.Path("dst"));
        const os::FileInfo src = InfoAt(from, "f");
        g_failCall = c.call;
        g_fault = c.fault;
        // The hook covers the single action only and is removed before any check, so the InfoAt
        // and Read calls below use the real system.
        os::testing::SetFaultHook(FailOne);
        const os::Error err = c.move ? os::MoveFile(from, "f", src, to) : os::CopyFile(from, "f", src, to, os::Keep::Copy);
        os::testing::SetFaultHook(nullptr);
        // The error must be exactly the platform's own error for that fault, not just one of the
        // same category.
        EXPECT_EQ(err, os::testing::ErrorOf(c.fault)) << os::ErrorText(err);
        if (c.is) {
            EXPECT_TRUE(c.is(err));
        }
        EXPECT_EQ(s.Read("dst/f"), "old");
        EXPECT_EQ(s.Read("src/f"), "new");
        EXPECT_EQ(s.Names("dst"), Strings{"f"});
    }
    // Each fault has a text of its own, in English.
    std::set<std::string> texts;
    for (Fault f : {Fault::NotFound, Fault::CrossDevice, Fault::NoSpace, Fault::IO, Fault::Denied,
                    Fault::NotPermitted, Fault::Unsupported}) {
        const std::string text = os::ErrorText(os::testing::ErrorOf(f));
        EXPECT_FALSE(text.empty());
        // rfind from position 0 checks only the start: no fault's text may begin with "error ".
        EXPECT_EQ(text.rfind("error ", 0), std::string::npos) << text;
        texts.insert(text);
    }
    // The set removes duplicates, so seven entries means every fault has its own text.
    EXPECT_EQ(texts.size(), 7u);
}

TEST(OsContract, NotFoundCoversWhatIsMissingOrUnreachable) {
    Scratch s;
    s.Build({{"file"}, {"dir/"}});
    struct Case {
        std::string path;
        bool found;
    } cases[] = {
        {s.Path("dir"), true},
        {s.Path("file"), true},
        {s.Path("missing"), false},
        {s.Path("missing/below"), false},
        {s.Path("file/below"), false},
        {"", false},
    };
    for (const Case& c : cases) {
        os::FileInfo info;
        os::Error err;
        // Any name on the path that is missing, or is a file standing in for a folder, must end up
        // as not found.
        const bool found = os::InfoPath(c.path, false, info, &err);
        EXPECT_EQ(found, c.found) << c.path;
        if (!found) {
            EXPECT_TRUE(os::IsNotFound(err)) << c.path << ": " << os::ErrorText(err);
        }
        // ProbeFolder must give the same not found answer for each of these paths.
        if (!c.found) {
            EXPECT_TRUE(os::IsNotFound(os::ProbeFolder(c.path))) << c.path;
        }
    }
    // An existing folder probes to an empty Error.
    EXPECT_EQ(os::ProbeFolder(s.Path("dir")), os::Error());
}

// Paths past MAX_PATH and names that are not ASCII work through the same calls as any other.
TEST(OsContract, LongPathsAndNamesOfAnyKindRoundTrip) {
    Scratch s;
    s.Build({{"src/" + kUnicode, "u"}});
    std::string deep = s.Path();
    const Strings levels = {kLong, kUnicode, std::string(120, 'm')};
    for (const std::string& level : levels) {
        deep += os::kSep + level;
        EXPECT_EQ(os::MakeFolder(deep), os::Error()) << deep.size();
    }
    // Levels of 200 and 120 characters, plus the Unicode name and the root, must push the path
    // past 360 bytes.
    ASSERT_GT(deep.size(), 360u);
    os::FileInfo info;
    ASSERT_TRUE(os::InfoPath(deep, true, info, nullptr));
    EXPECT_EQ(info.kind, os::Kind::Folder);
    // A trailing separator on a folder path is accepted.
    EXPECT_EQ(os::ProbeFolder(deep + os::kSep), os::Error());
    // Making a folder that already exists is reported as already there, not as success.
    EXPECT_TRUE(os::IsAlreadyThere(os::MakeFolder(deep)));

    os::Dir to = Open(deep);
    os::Dir from = Open(s.Path("src"));
    ASSERT_EQ(os::CopyFile(from, kUnicode.c_str(), InfoAt(from, kUnicode.c_str()), to, os::Keep::Copy), os::Error());
    os::Entry e;
    Strings names;
    while (to.Next(e))
        if (e.name[0] != '.') names.push_back(e.name);
    EXPECT_EQ(names, Strings{kUnicode});

    // The walk's way down, by name from each level, delivers every name byte for byte.
    os::Dir d = Open(s.Path());
    for (const std::string& level : levels) {
        bool listed = false;
        while (d.Next(e)) listed |= level == e.name;
        EXPECT_TRUE(listed) << level;
        os::Error err;
        // Each level is opened by name from the level above, replacing d, so the walk ends in the
        // deepest folder where the copied file lies.
        d = d.OpenChild(level.c_str(), false, &err);
        ASSERT_TRUE(d.IsOpen()) << os::ErrorText(err);
    }
    // The copied file holds "u", so its size is 1.
    EXPECT_EQ(InfoAt(d, kUnicode.c_str()).size, 1);
    EXPECT_EQ(os::DeleteFile(d, kUnicode.c_str(), InfoAt(d, kUnicode.c_str())), os::Error());
}

TEST(OsContract, MakeChildLikeMakesAFolderOnceAndOpensIt) {
    Scratch s;
    s.Build({{"src/"}, {"dst/"}});
    os::Dir like = Open(s.Path("src")), dst = Open(s.Path("dst"));
    os::Error err;
    os::Dir made = dst.MakeChildLike("new", like, os::Keep::Move, &err);
    ASSERT_TRUE(made.IsOpen()) << os::ErrorText(err);
    os::FileInfo madeInfo;
    ASSERT_TRUE(made.Info(madeInfo, nullptr));
    EXPECT_TRUE(madeInfo.SameFile(InfoAt(dst, "new")));
    EXPECT_TRUE(os::IsTrusted(madeInfo.owner));
    // A second make with the same name must fail as already there and return no open handle.
    const os::Dir again = dst.MakeChildLike("new", like, os::Keep::Move, &err);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_TRUE(os::IsAlreadyThere(err)) << os::ErrorText(err);
    // Sync is called on the handle that was made and must succeed.
    EXPECT_EQ(made.SyncFileSystem(), os::Error());
}

TEST(OsContract, TheClockAndTheZoneAreRead) {
    // The seed lies outside the allowed range, so passing the check shows ZoneBias wrote a value:
    // a bias in minutes of at most 16 hours, 960.
    int bias = 12345;
    ASSERT_TRUE(os::ZoneBias(bias));
    EXPECT_LE(std::abs(bias), 16 * 60);
    os::Date today;
    ASSERT_TRUE(os::LocalToday(today));
    EXPECT_GE(today.year, 2024);
    EXPECT_TRUE(today.month >= 1 && today.month <= 12 && today.day >= 1 && today.day <= 31);
    const std::string now = os::LocalTimeText();
    // 25 characters, with 'T' at index 10 and ':' at 22, fit a form such as
    // YYYY-MM-DDTHH:MM:SS+HH:MM.
    ASSERT_EQ(now.size(), 25u) << now;
    EXPECT_EQ(now.substr(0, 4), std::to_string(today.year));
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[22], ':');
}

// Which folders the walk enters: every kind of link is judged by its owner alone, since anyone
// may make a junction, and a mount point is a junction to a volume; a plain folder is entered
// whoever owns it. Nothing is entered twice.
TEST(FolderRule, LinksAreFollowedOnTheirOwnersWordOnly) {
    using os::Entering;
    using os::LinkKind;
    struct Case {
        LinkKind kind;
        bool trusted, swept;
        Entering want;
    } cases[] = {
        {LinkKind::None, true, false, Entering::Enter},
        {LinkKind::None, false, false, Entering::Enter},
        {LinkKind::None, true, true, Entering::AlreadySwept},
        {LinkKind::None, false, true, Entering::AlreadySwept},
    };
    // For a plain folder, trust makes no difference; only having been swept already changes the
    // answer.
    for (const Case& c : cases)
        EXPECT_EQ(os::FolderRule(c.kind, c.trusted, c.swept), c.want) << c.trusted << c.swept;
    // For every kind of link the answer depends on trust first: an untrusted owner gives
    // NotFollowed even when the target was swept already.
    for (LinkKind kind : {LinkKind::Symbolic, LinkKind::Junction, LinkKind::MountPoint}) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(os::FolderRule(kind, true, false), Entering::Enter);
        EXPECT_EQ(os::FolderRule(kind, true, true), Entering::AlreadySwept);
        // Someone else's link is not followed, wherever it leads, swept already or not.
        EXPECT_EQ(os::FolderRule(kind, false, false), Entering::NotFollowed);
        EXPECT_EQ(os::FolderRule(kind, false, true), Entering::NotFollowed);
    }
}

}  // namespace
