// The operating-system layer. Everything above this header is platform-neutral: it sees folder
// handles, entries, file facts and error codes, never a system call. Each platform's files,
// one per concern, are in a folder of their own (posix/, win32/); CMake picks the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

#ifdef _WIN32
inline constexpr char kSep = '\\';
inline constexpr const char* kLevelStops = "\\:";  // what ends a folder level or a name
inline constexpr const char* kSeparators = "\\/";  // what the system takes between the levels of a path
// The text the system is given for a path: the path itself while the system's length limits
// cannot bite, else its full \\?\ (or \\?\UNC\) form, with "." and ".." resolved first, since
// that form takes every character as it stands.
std::wstring SystemPath(const std::string& path);
// Whether a file's facts hold its owner. A Windows listing does not give it, and reading it
// costs an open and a security query per file, so it is read for folders and links alone.
inline constexpr bool kFileOwners = false;
// The command line's way of naming every file in the extensions' place: an empty quoted
// argument is no parameter here (ProgramArguments), so it is written *.*.
inline constexpr const char* kEveryFileParameter = "*.*";
#else
inline constexpr char kSep = '/';
inline constexpr const char* kLevelStops = "/";
inline constexpr const char* kSeparators = "/";
inline constexpr bool kFileOwners = true;
inline constexpr const char* kEveryFileParameter = "\"\"";
#endif

// The layer's own conditions: what a system's error code cannot say.
enum class Condition : uint8_t {
    SourceChanged = 1,  // a copy's source changed while it was made: thrown away
    InUse,              // someone has the file open for writing
    TargetFolder,       // a folder stands where the target would go
    TargetItself,       // the target is the source itself
    TargetProtected,    // the target is write-protected (or hidden)
    TargetOtherUser,    // the target belongs to someone the source does not
    NotFollowed,        // a step of a path the walk would not take (see OpenRoot)
    NoTrash,            // no trash the runner may use on the file's file system
    ByHand,             // only its user can take the file back (the Recycle Bin)
};

// Why something failed, or that nothing did: a system's error code (errno on POSIX, a system
// error code on Windows) or one of the layer's own conditions. The two are kept apart, so no
// code a system gives can be taken for a condition, nor a condition for a system's code.
class Error {
public:
    constexpr Error() = default;  // success
    constexpr Error(Condition c) : code_(static_cast<int32_t>(c)), condition_(true) {}
    // A system's error code; 0 is success.
    static constexpr Error System(int code) {
        Error e;
        e.code_ = code;
        return e;
    }
    // True for a failure.
    constexpr explicit operator bool() const { return code_ != 0; }
    // The system's code; 0 for success and for a condition.
    constexpr int Code() const { return condition_ ? 0 : code_; }
    // The condition, when it is one.
    constexpr bool IsCondition() const { return condition_; }
    constexpr Condition AsCondition() const { return condition_ ? static_cast<Condition>(code_) : Condition{}; }
    constexpr bool operator==(const Error&) const = default;

private:
    int32_t code_ = 0;
    bool condition_ = false;
};

// What the system hands out for an open file or folder: a descriptor, or a HANDLE.
#ifdef _WIN32
using NativeHandle = void*;
inline const NativeHandle kNoHandle = reinterpret_cast<void*>(~static_cast<uintptr_t>(0));
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

inline constexpr Error kSourceChanged = Condition::SourceChanged;
inline constexpr Error kInUse = Condition::InUse;
inline constexpr Error kTargetFolder = Condition::TargetFolder;
inline constexpr Error kTargetItself = Condition::TargetItself;
inline constexpr Error kTargetProtected = Condition::TargetProtected;
inline constexpr Error kTargetOtherUser = Condition::TargetOtherUser;
inline constexpr Error kNotFollowed = Condition::NotFollowed;
inline constexpr Error kNoTrash = Condition::NoTrash;
inline constexpr Error kByHand = Condition::ByHand;

// "Not found or unreachable": the folder-exists test answers no for these and yes for any
// other failure, because a folder we may not look at still exists. A step not taken
// (kNotFollowed) counts as a link that cannot be followed.
bool IsNotFound(Error e);
// A rename that cannot cross from one file system to another.
bool IsCrossDevice(Error e);
// A name that is taken already.
bool IsAlreadyThere(Error e);
// The process, or the whole system, holds as many open files as it may.
bool IsOutOfHandles(Error e);
inline bool IsSourceChanged(Error e) { return e == kSourceChanged; }
inline bool IsInUse(Error e) { return e == kInUse; }
// What an existing target's refusal (TargetRefusal, and the same refusals of CopyFile and
// MoveFile) was.
inline bool IsTargetFolder(Error e) { return e == kTargetFolder; }
inline bool IsTargetItself(Error e) { return e == kTargetItself; }
inline bool IsTargetProtected(Error e) { return e == kTargetProtected; }
inline bool IsTargetOtherUser(Error e) { return e == kTargetOtherUser; }
inline bool IsNoTrash(Error e) { return e == kNoTrash; }
inline bool IsByHand(Error e) { return e == kByHand; }
// A short text for an error, for messages and records: in English whatever the locale, so a
// record reads and greps the same on every machine.
std::string ErrorText(Error e);
// The text of one of the layer's own conditions, for ErrorText.
const char* ConditionText(Condition c);
// The local time now, in ISO 8601 with its offset from UTC: 2026-03-01T02:00:00+01:00.
std::string LocalTimeText();

// 100-nanosecond intervals since 1 January 1601 UTC, signed.
using FileTime = int64_t;

struct Timestamp {
    int64_t sec = 0;   // seconds since 1 January 1970 UTC
    int32_t nsec = 0;
};

FileTime ToFileTime(Timestamp t);

// Which kind of link a Kind::Link is. Windows has three, made by different people: a
// symbolic link needs a privilege, a junction anyone may make in a folder of theirs, and a
// mount point is a junction to a volume, which anyone may make the same way.
enum class LinkKind : uint8_t { None, Symbolic, Junction, MountPoint };

enum class Kind : uint8_t {
    Unknown,  // the listing did not say; ask InfoAt
    Folder,
    File,     // a regular file
    Link,     // a symbolic link, whatever it points to
    Special,  // FIFO, socket or device node: never opened
};

// Who owns a file, in the layer's own terms (a user id; a digest of a security identifier):
// only compared, never read above the layer.
struct Owner {
    uint64_t id = 0;
    bool operator==(const Owner& o) const { return id == o.id; }
    bool operator!=(const Owner& o) const { return id != o.id; }
};
// Whether links and folders of this owner may lead a run: the user running us, or the system's
// own accounts, whom anyone who could plant something there must already be.
bool IsTrusted(Owner o);
// Whether the copies this run makes come out owned by o, when they do not keep their source's
// owner: the runner on POSIX unless it is root, who gives every copy its source's owner; on
// Windows the runner, or the group its token makes new files for.
bool OwnsCopies(Owner o);
// Whether o is the user running us: what this run makes belongs to o.
bool IsRunner(Owner o);
// A user's name for messages ("kvmallory", or "user 65533" where there is no account).
std::string OwnerName(Owner o);
// An owner as a record keeps it, and back: the user id on POSIX, the digest on Windows.
std::string OwnerText(Owner o);
bool ParseOwner(std::string_view text, Owner& out);
// Whether a walk that has reached a folder owned by `from` may take a step to something owned
// by `to`: out of a folder of a trusted owner any step is safe; out of anyone else's only one
// to what that same owner owns, since that owner could have put anything there.
bool StepAllowed(Owner from, Owner to);

struct FileInfo {
    Kind kind = Kind::Unknown;
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    // The bytes the file holds on disk (its blocks: a sparse file holds less than its size), what
    // removing its last name frees.
    uint64_t allocated = 0;
    // How many names the file has; 0 where the listing does not tell (then it is taken as one).
    uint64_t links = 0;
    Owner owner;
    uint32_t mode = 0;   // permission bits (on Windows only the owner-write bit, from read-only)
    uint32_t group = 0;  // group id (none on Windows)
    Timestamp mtime;
    Timestamp atime;
    // Status change: moves forward on every write, rename or change of rights, and no one but
    // the clock's owner can set it back, so it tells a rewritten file whose size and
    // modification time were put back (rsync -t --inplace, tar -x, touch -d).
    Timestamp ctime;
    // Birth: when the file was made, where the file system keeps it and it was asked for (Windows
    // always gives it; Linux only through InfoAt's birth).
    Timestamp btime;
    bool hasBirth = false;
    uint32_t attributes = 0;  // the system's attribute bits, where it has them (Windows)
    LinkKind link = LinkKind::None;  // for Kind::Link: which kind it is

    // The read-only attribute, or on POSIX its stand-in, the owner-write bit clear. Root is
    // bound by it too, which is why callers test it instead of relying on a permission error.
    bool WriteProtected() const;
    // The hidden attribute: a copy refuses to replace such a target. Never set on POSIX.
    bool Hidden() const;
    bool SameFile(const FileInfo& o) const { return dev == o.dev && ino == o.ino; }
    // The same file, not written to or changed in any other way since o was read: the change
    // time is what catches a rewrite that kept the size and put the modification time back.
    bool Unchanged(const FileInfo& o) const {
        return SameFile(o) && size == o.size && mtime.sec == o.mtime.sec && mtime.nsec == o.mtime.nsec &&
               ctime.sec == o.ctime.sec && ctime.nsec == o.ctime.nsec;
    }
};

// What a copy keeps besides the data. Both keep the permission bits, both times and, where
// the runner may set them, the owner and group. Copy keeps the ACLs too, as cp -p does;
// Move keeps every extended attribute as well, as mv does.
enum class Keep : uint8_t { Copy, Move };

// What a copy could not keep, as CopyFile reports it.
enum Lost : unsigned { kLostOwner = 1, kLostGroup = 2, kLostAttribute = 4 };

struct Entry {
    const char* name = nullptr;  // valid until the next call of Next
    Kind kind = Kind::Unknown;
    // Where the listing itself tells every fact of the entry (Windows does), they are here and
    // no further call is needed; the owner of a folder or link is still asked of InfoAt.
    const FileInfo* info = nullptr;
};

// A file system's space, as df shows it: what an ordinary user may still write, and its size.
struct FsSpace {
    uint64_t available = 0;  // POSIX: f_bavail × f_frsize
    uint64_t total = 0;      // f_blocks × f_frsize
};

// An open folder. It moves but does not copy, so the handle closes on every way out.
class Dir {
public:
    Dir() = default;
    ~Dir();
    Dir(Dir&& o) noexcept;
    Dir& operator=(Dir&& o) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    // Opens a folder by its path; links are followed.
    static Dir Open(const std::string& path, Error* err);
    // Opens a sub-folder relative to this one, so nothing above it is resolved again. Without
    // followLink a link in its place fails the open (ELOOP on POSIX) instead of being followed.
    Dir OpenChild(const char* name, bool followLink, Error* err) const;
    // Opens a sub-folder (or "..") only to pass through it or look at it, which needs no right to
    // list it; a link in its place fails the open.
    Dir PassChild(const char* name, Error* err) const;
    // This folder opened again, for listing; a folder opened by PassChild may not be listed.
    Dir Listable(Error* err) const;
    // What the link `name` of this folder says and its facts, both from one look at the very
    // link; false with *err when there is no link of that name (or it cannot be read).
    bool ReadLink(const char* name, std::string& target, FileInfo& info, Error* err) const;
    // Opens the folder that the link `name` of this folder leads to, the walk following the link
    // and every link of its chain itself, each only when its owner is trusted (IsTrusted): the
    // system would follow a chain whose later links anyone could have made. A link not followed
    // fails the open with kNotFollowed, and *why says whose it was.
    Dir OpenThroughLink(const char* name, Error* err, std::string* why) const;

    bool IsOpen() const { return handle_ != kNoHandle; }

    // Delivers every entry, "." and ".." included, in the order the file system keeps them.
    // False when there are no more (*err success) or the folder cannot be read (*err says why).
    bool Next(Entry& e, Error* err = nullptr);
    // Where the listing stands. The folder may then be closed: opened again, GoTo(place) goes on
    // after the last entry delivered, so one listing pass survives the close.
    int64_t Place() const;
    bool GoTo(int64_t place);

    // Facts about the open folder itself.
    bool Info(FileInfo& out, Error* err) const;
    // The space of the file system the folder is on.
    bool SpaceOf(FsSpace& out, Error* err) const;
    // Facts about an entry of this folder, read relative to it; with birth, its birth time too
    // where the file system keeps one (one call all the same, a different one on Linux).
    bool InfoAt(const char* name, bool followLink, FileInfo& out, Error* err, bool birth = false) const;
    // Makes a sub-folder that mirrors the open folder `like`: created private, opened without
    // following a link, then given like's owner and group (where we may set them), what `keep`
    // keeps of its attributes, and its permission bits. Until then no one else can reach what
    // goes into it. Where an attribute is refused the folder is removed again and the open fails.
    // A root (a run's destination root) has no folder of its own to mirror: it takes its mode
    // from like's as (mode & 0755) | 0700, so a private source makes a private archive and a
    // world-writable one (/tmp) no world-writable archive.
    Dir MakeChildLike(const char* name, const Dir& like, Keep keep, Error* err, bool root = false) const;
    // Makes a sub-folder with the default mode; the caller opens it and checks it is the one made.
    Error MakeChild(const char* name) const;
    // Makes a sub-folder again as it was: private first, opened without following a link, then
    // given owner and group (where we may set them; Windows keeps its own) and the mode.
    Dir MakeChildAs(const char* name, uint32_t mode, Owner owner, uint32_t group, Error* err) const;
    // Removes the empty sub-folder `name` if it is still the folder `examined`; a folder someone
    // has put anything into meanwhile stays (the system's "not empty").
    Error RemoveChild(const char* name, const FileInfo& examined) const;
    // Moves the entry `name`, only while it is the file `examined`, to `as` in `to` on the same
    // file system, never replacing anything there (IsAlreadyThere); where others may change the
    // names here, by way of the same private folder as RemoveIfStill. ENOENT when the name no
    // longer names it.
    Error MoveIfStill(const char* name, const FileInfo& examined, const Dir& to, const char* as) const;
    // Removes the entry `name` only while it is the file `examined`. Where others may change the
    // names here, a look and then a removal would leave room for a swap in between; so the name
    // is first moved, in one step and whatever it names by then, into a folder of the run's own
    // inside this one, and removed there only if it is that file: anything else is put back.
    // ENOENT (not found) when the name no longer names it.
    Error RemoveIfStill(const char* name, const FileInfo& examined) const;
    // Whether the user running us may add and remove entries here.
    bool Writable() const;

    // Flushes everything written to this folder's file system to stable storage: one call
    // makes a whole batch of copies durable.
    Error SyncFileSystem() const;

    NativeHandle Handle() const { return handle_; }
    // The file system the folder is on, asked once.
    uint64_t Device() const;
    // Whether two open folders are one folder, by whatever paths they were reached.
    bool SameFolder(const Dir& o) const { return Facts() && o.Facts() && dev_ == o.dev_ && ino_ == o.ino_; }
    // Whether anyone but the user running us may add, remove or rename entries here, as far as
    // its owner and permission bits tell (an ACL granting write shows in the group bits). Asked once.
    bool OthersMayChange() const;
    // Whether what is made here takes rights from the folder instead of from its maker (a
    // default ACL, or the group of a setgid folder), so a copy must set all of its own. Asked once.
    bool GivesRights() const;

private:
    friend Dir PathStart(const std::string& path, size_t& rest, Error* err);
    friend class Trash;
    void Close();
    Error Aside(const char* name, const FileInfo& examined,
                Error (*then)(NativeHandle aside, const char* name, const void* arg), const void* arg) const;
    bool Stream();

    NativeHandle handle_ = kNoHandle;
    void* stream_ = nullptr;  // the listing, made on the first Next
    mutable NativeHandle aside_ = kNoHandle;  // RemoveIfStill's folder, made on its first use
    bool Facts() const;  // the folder's own facts, asked once
    mutable uint64_t dev_ = 0;
    mutable uint64_t ino_ = 0;
    mutable Owner owner_;
    mutable uint32_t mode_ = 0;
    mutable bool haveDev_ = false;
    mutable int8_t givesRights_ = -1;  // -1: not asked yet
    mutable int8_t othersMayChange_ = -1;
#ifdef _WIN32
    std::wstring path_;  // the folder's full system path: its ".." is found from it
#endif
};

// The name of the folder RemoveIfStill makes for this process: the walk passes it by.
bool IsAsideName(const char* name);

// Where a path starts: the file system's root ("/"; on Windows a drive's or a share's root), or
// for a relative path the current folder. rest is where the path's first level begins.
Dir PathStart(const std::string& path, size_t& rest, Error* err);
// Whether a link's text leads from the link's own folder, rather than from where PathStart goes.
bool IsRelative(const std::string& path);

// The roots of a run, which other users may have steered: opened one level at a time from where
// the path starts, never letting the system follow a link. The walk reads each link and follows
// it itself, and judges every step by StepAllowed, a link as two steps (the link against its
// folder, then where its text starts against the link), as each link of a chain. A step refused
// fails the open with kNotFollowed and *why saying which step and whose it was ("a link owned by
// kvmallory, not followed").
Dir OpenRoot(const std::string& path, Error* err, std::string* why);
// The destination root, opened as OpenRoot opens a root; the levels that are missing are made
// one at a time in the folder above, opened without following a link and checked to be the
// folder just made, the others with the default mode and the last one mirroring `like` as a
// root (MakeChildLike). made, when given, gets the text of each level made, with its separator.
Dir MakeRoot(const std::string& path, const Dir& like, Keep keep, Error* err, std::string* why,
             std::vector<std::string>* made);
// What MakeRoot would find: success when the folder is there (wouldMake false) or could be made
// (wouldMake true), else why not.
Error ProbeRoot(const std::string& path, const Dir& like, bool& wouldMake, std::string* why);

// Folder facts by path, for the few places that start from a text.
bool InfoPath(const std::string& path, bool followLink, FileInfo& out, Error* err);
// Whether a folder can be opened through its path (links followed).
Error ProbeFolder(const std::string& path);
Error MakeFolder(const std::string& path);

// Deletes a file of an open folder. A write-protected file is refused, like a read-only one.
// In a folder that others may change, the name is removed only while it still names the file
// that was examined.
Error DeleteFile(const Dir& dir, const char* name, const FileInfo& info);
// Deletes a source whose copy is durable: only while its name still names `expected`, unchanged
// (kSourceChanged), and while no one has it open for writing (kInUse): on Linux it is leased for
// reading around the removal, so that a writer arriving meanwhile waits instead of writing to a
// file that has lost its name. after, when given, gets the file's facts once the name is gone (its
// other names' change time has moved with the removal).
Error DeleteCopied(const Dir& dir, const char* name, const FileInfo& expected, FileInfo* after = nullptr);

// Copies a regular file's contents and what `keep` keeps to `to`/name, overwriting an existing
// file. Holes stay holes. A copy that will not belong to the source's owner loses the setuid
// and setgid bits, one not of its group the setgid bit. An attribute the target file system
// cannot hold is dropped; one it refuses fails the copy. The copy is written nameless or under
// a temporary name and put in place only when complete, so a failure leaves the old target as
// it was. It fails when the source is not a regular file, when the target is a folder,
// write-protected, or the source itself, and (IsSourceChanged) when the source's identity,
// size, modification or change time differ from `src` once the copy is made but not yet named.
// When lost is given, a successful copy sets it to the Lost bits of what it had to drop; made
// gets the facts of the copy.
// A file someone has open for writing is not copied (kInUse): on Linux the copy holds a read
// lease on its source while it reads, and a writer who opens the file meanwhile ends the copy
// at once, after one chunk at most. The source is read without moving its access time where the
// runner may ask that.
// With replace false, an existing target is never replaced: the copy fails with IsAlreadyThere.
Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, Keep keep,
               unsigned* lost = nullptr, FileInfo* made = nullptr, bool replace = true);
// Gives the file `name` of `from`, when it is still the file `id`, one more name `as` in `to`
// (a hard link), with the target rules of CopyFile for what stands there; the file is reached
// through its folder's handle, never through a path text.
Error LinkFile(const Dir& from, const char* name, const FileInfo& id, const Dir& to, const char* as,
               const FileInfo& src, bool replace = true);

// The rules every action applies to what is already there, the same on every platform (and
// the same for the preview as for the act).
enum class Refusal : uint8_t { None, Folder, Itself, Protected, OtherUser };
// Whether an existing target, read without following a link, may be replaced by src. Copying
// a file onto itself would truncate it, and the move would then delete it. A target that
// belongs neither to the source's owner nor to whoever owns this run's own copies (OwnsCopies)
// is someone else's file: in a shared upload tree anyone could send a back-dated file of the
// same name to replace it.
Refusal TargetRule(const FileInfo& there, const FileInfo& src);
// The condition each refusal is reported as.
Error RefusalError(Refusal r);
// Whether a file may be deleted: not when it is write-protected, as a read-only file is not.
bool MayDelete(const FileInfo& info);

// Whether the walk enters a folder it met, a link to one (kind) or a plain folder (None):
// a link only when its owner is trusted (IsTrusted), and no folder that is being swept
// already, or was entered through a link before.
enum class Entering : uint8_t { Enter, NotFollowed, AlreadySwept };
Entering FolderRule(LinkKind kind, bool ownerTrusted, bool alreadySwept);

// Whether an existing target would refuse to be replaced by src (a folder, write-protected, or
// src itself); success when there is no target or it may be replaced.
Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src);

// Moves a file within one file system, with the same target rules as CopyFile.
// IsCrossDevice(result) when the two folders are on different file systems.
// Only the very file that was examined (src) lands under its name in `to`. Where someone else
// may change the names in `from`, the name can have been swapped for a link or a folder of theirs
// since: the file is then opened without following a link, checked, linked into `to` through
// that handle, and its old name removed only while it still names the same file.
// With replace false, an existing target is never replaced (IsAlreadyThere), but for a
// link of the very file made by a move stopped half-way, whose old name then goes.
Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, bool replace = true);

// Whether two regular files hold the same bytes: how an undo stopped half-way knows its own copy
// back from someone else's file of the same size and time. false with *err when one cannot be read.
bool SameContents(const Dir& a, const char* aName, const Dir& b, const char* bName, Error* err);

// The absolute path of an open folder, as the system knows it now: empty when there is no
// telling (the folder was removed, or is out of the process's sight).
std::string FolderPath(const Dir& dir);

// The runner's trash for the files of one file system: the freedesktop.org Trash on POSIX, the
// Recycle Bin on Windows. Found once for each file system a run trashes on (FindTrash).
class Trash {
public:
    bool IsOpen() const { return open_; }
    // The trash's folder (the one that holds files/ and info/), with its separator; on Windows
    // "the Recycle Bin".
    const std::string& Where() const { return where_; }
    // The trash folder's identity, where it was opened.
    const FileInfo& Info() const { return info_; }

private:
    friend Error FindTrash(const Dir& folder, bool make, Trash& out, std::string* why);
    friend Error TrashFile(const Dir& dir, const char* name, const FileInfo& examined, const std::string& path,
                           const Trash& trash, std::string& trashed);
    Dir files_, info_dir_;
    std::string where_;
    std::string top_;  // a volume's trash: the volume's top folder, with its separator
    FileInfo info_;
    bool open_ = false;
};
// Finds the trash for the files of the folder `folder`: the runner's home trash when it is on the
// same file system, else the volume's (its top's .Trash/UID when that is root's, sticky and no
// link, else its .Trash-UID). Every level of the runner's own trash must be the runner's,
// private and no link; with make, the levels that are missing are made so. kNoTrash (with why)
// where there is none to be had: a file is never copied to reach a trash. Without make, a trash
// that could be made counts as found, not opened (for a preview).
Error FindTrash(const Dir& folder, bool make, Trash& out, std::string* why);
// Puts the file `name` of dir, while it is the file `examined`, into the trash: its record of the
// file (info/NAME.trashinfo, path being the file's absolute path) is made first, under a free
// name, then the file is moved under that name by the rule of RemoveIfStill. trashed gets the
// file's absolute path in the trash. On Windows the shell's file operation, by path, with undo.
Error TrashFile(const Dir& dir, const char* name, const FileInfo& examined, const std::string& path,
                const Trash& trash, std::string& trashed);
// Puts the file the trash holds as `trashed` back as `name` in `to`, while it is still `expected`
// (its identity, size and modification time), never replacing anything there (IsAlreadyThere),
// and forgets the trash's record of it; 0 too when it is back there already (an undo stopped
// half-way). trashed must lie in a trash of the runner's (a home trash, .Trash-UID, .Trash/UID).
// kSourceChanged when the trash holds another file by that name, ENOENT when none; kByHand on
// Windows, where the user restores it from the Recycle Bin.
Error RestoreTrashed(const std::string& trashed, const FileInfo& expected, const Dir& to, const char* name);
// Whether a folder of this name may be a volume's trash (.Trash, .Trash-UID of the runner; on
// Windows $Recycle.Bin): a run that trashes passes it by, as it passes by the destination.
bool IsTrashName(const char* name);
// The home trash's folder, when there is one: a run that trashes passes it by too.
bool HomeTrash(FileInfo& out);

// An exclusive lock, held by this process for as long as the value lives. It is a file in a
// folder only the user running us may write (made when missing): /run/kolvex for root, else
// $XDG_RUNTIME_DIR/kolvex or the user's cache folder; on Windows %ProgramData%\Kolvex, which
// only administrators may write, for an administrator, else %LOCALAPPDATA%\Kolvex. So no other
// user can take the lock, nor keep us waiting for it.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(RunLock&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = kNoHandle; }
    RunLock& operator=(RunLock&& o) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    friend Error TakeRunLock(const std::string& name, RunLock& out, std::string* why);
    NativeHandle handle_ = kNoHandle;
    std::string path_;  // removed while the lock is still held, so the folder keeps no old locks
};
// Takes the lock called name (a file name). kInUse when another process holds it; kNotFollowed
// (with why) when the lock folder is there but not the runner's alone, so not safe to keep
// locks in; another error when there is no folder for locks at all (no home to make one in).
Error TakeRunLock(const std::string& name, RunLock& out, std::string* why);

// The current moment's offset: UTC = local time + biasMinutes. False when it cannot be read.
bool ZoneBias(int& biasMinutes);

struct Date {
    int year = 0, month = 0, day = 0;
};
bool LocalToday(Date& out);

// The local calendar date and time of day at moment t, by the rules the zone had then (on
// Windows, its rules for that year), and its offset then: UTC = local + biasMinutes. Every
// moment has exactly one; the way back, from a local time, may have two or none. False when the
// system cannot tell (on Windows, before 1601).
struct LocalTime {
    Date date;
    int hour = 0, minute = 0, second = 0;
    int biasMinutes = 0;
};
bool LocalTimeAt(FileTime t, LocalTime& out);

// Called once at start-up: a deep tree keeps one folder open per level.
void RaiseOpenFileLimit();
// How many files the process may hold open at once; 0 when there is no telling.
uint64_t OpenFileLimit();

// The program's standard streams, for what depends on where they lead.
enum class Stream : uint8_t { Output, Error };
bool IsTerminal(Stream s);
// The width in columns of the terminal a stream leads to; 0 when there is no telling.
int TerminalWidth(Stream s);
// Writes all of a UTF-8 text to a standard stream, unbuffered. On Windows a console gets it
// as UTF-16 (so every character shows whatever the console's code page), a file or pipe as
// the UTF-8 bytes themselves; a program started without the stream writes to the console of
// the one that started it, if any. False when any of it could not be written.
bool WriteStream(Stream s, std::string_view utf8);

// The program's command line: word 0 the program, then the parameters, in UTF-8. On POSIX
// that is argv as given; Windows hands the line over whole, and it is split by the program's
// own rule (SplitCommandLine), which keeps no empty quoted argument.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// The words of a command line handed over whole, as Windows does: characters up to U+0020
// separate words outside double quotes; a double quote opens a run, blanks included, that ends
// at the next double quote or at the end of the line, and the quotes are dropped; a pair of
// double quotes where a word would begin is passed over like a blank, so "" is no parameter and
// the ones after it move up a place; a backslash is an ordinary character, so C:\My Files\ in
// quotes keeps its last backslash. The line ends at a NUL. The first word is the program's own
// (empty when the line is); the parameters follow.
std::vector<std::string> SplitCommandLine(std::string_view Line);
// Reads a small text file whole, up to limit bytes: false, with the reason in why, for a file
// that is longer, is no regular file, or cannot be read. A process that runs as root reads only
// a file that is root's alone, as sshd's StrictModes demands of its files: the path is walked one
// folder at a time from the root, each opened relative to the one before and checked on its open
// descriptor to be owned by root and writable by no one else (a link between folders is followed
// only from such a folder, and its target walked the same way); the file itself is opened without
// following a link and checked the same way on its descriptor. So no one but root can have put
// the text there or change it, nor steer the path elsewhere. Other users read the file as given.
// (Windows reads the file as given, with no check of its owner or rights.)
bool ReadSafeFile(const std::string& path, size_t limit, std::string& text, std::string& why);

// Whether a window could be seen by anyone: false on Windows for a window station that is not
// visible (a scheduled task run whether the user is logged on or not, a service), where a box
// would wait for ever. True where the platform has no such notion.
bool HasVisibleDesktop();

namespace testing {
// A seam for faults the real system cannot make on demand. The hook is asked before each
// call of the kind named; an answer other than None makes that call fail with that fault,
// which each platform turns into its own error code (ErrorOf), so one fault test runs on all.
// Lease stands for taking a file for the run's exclusive reading (a read lease on Linux, an open
// without write sharing on Windows): a fault there is a runner that can have none.
enum class Call { Open, CopyData, Write, Sync, Close, Link, Rename, Unlink, MakeFolder, SetAttr, Lease };
enum class Fault : uint8_t { None, NotFound, CrossDevice, NoSpace, IO, Denied, NotPermitted, Unsupported };
using FaultHook = Fault (*)(Call call);
Error ErrorOf(Fault f);
void SetFaultHook(FaultHook hook);
// For the layers: the hook's answer for a call about to be made; None without a hook.
Fault Asked(Call call);
}  // namespace testing

}  // namespace os
