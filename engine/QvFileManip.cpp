#include "QvFileManip.h"

#include "os.h"

bool DirExists(const std::string& Dir) {
    os::FileInfo info;
    os::Error err;
    if (!os::InfoPath(Dir, false, info, &err)) return !os::IsNotFound(err);
    if (info.kind != os::Kind::Link) return info.kind == os::Kind::Folder;
    // A link answers for its target, and only if the target can really be opened.
    if (!os::InfoPath(Dir, true, info, &err) || info.kind != os::Kind::Folder) return false;
    return !os::ProbeFolder(Dir);
}

bool MakeDirs(const std::string& Dir) {
    if (Dir.empty()) return false;
    std::string dir = Dir;
    // The root itself plays the drive: it is never cut down to an empty text.
    if (dir.size() > 1 && dir.back() == os::kSep) dir.pop_back();
    if (DirExists(dir)) return true;
    const size_t last = dir.find_last_of(os::kLevelStops);
    const std::string parent = last == std::string::npos ? std::string() : dir.substr(0, last + 1);
    if (!parent.empty() && parent != dir && !MakeDirs(parent)) return false;
    return !os::MakeFolder(dir);
}

void NormaliseFolder(std::string& Folder) {
    if (!Folder.empty() && Folder.back() != os::kSep) Folder.push_back(os::kSep);
}
