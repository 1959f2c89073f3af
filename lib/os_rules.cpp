// What both OS layers share: the rules for what is already there, kept out of the platform
// files so that the copy, the move, the deletion and the preview cannot drift apart, and the
// test seam's hook.
#include "os.h"

namespace os {

Refusal TargetRule(const FileInfo& there, const FileInfo& src) {
    if (there.kind == Kind::Folder) return Refusal::Folder;
    if (there.SameFile(src)) return Refusal::Itself;
    // A link in the way is replaced, not written through, so its target's rights do not count.
    if (there.kind != Kind::Link && (there.WriteProtected() || there.Hidden())) return Refusal::Protected;
    return Refusal::None;
}

bool MayDelete(const FileInfo& info) { return info.kind == Kind::Link || !info.WriteProtected(); }

Entering FolderRule(LinkKind kind, bool ownerTrusted, bool alreadySwept) {
    // Whoever may write somewhere in the tree may plant a link there, and a junction needs no
    // privilege at all, nor does a junction that points to a volume as a mount point does: so
    // no kind of link is followed on its kind's word, only on its owner's.
    if (kind != LinkKind::None && !ownerTrusted) return Entering::NotFollowed;
    return alreadySwept ? Entering::AlreadySwept : Entering::Enter;
}

namespace {
testing::FaultHook g_hook = nullptr;
}  // namespace

void testing::SetFaultHook(FaultHook hook) { g_hook = hook; }

testing::Fault testing::Asked(Call call) { return g_hook ? g_hook(call) : Fault::None; }

FileTime ToFileTime(Timestamp t) {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    return (t.sec + INT64_C(11644473600)) * 10000000 + t.nsec / 100;
}

}  // namespace os
