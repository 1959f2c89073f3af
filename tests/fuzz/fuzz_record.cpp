// A record's text, read back as an undo reads it: whatever the bytes, a run read cleanly names
// only paths inside its roots, with no level that climbs out, and every step but a plain delete
// or a made folder carries the facts the undo checks. Nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Undo.h"

namespace {

bool Below(const std::string& path, const std::string& root) {
    if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
    const std::string rel = "/" + path.substr(root.size()) + "/";
    return rel.find("/../") == std::string::npos && rel.find("/./") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string run : {std::string(), std::string("2026-03-01T03:15:00+01:00")}) {
        UndoPlan plan;
        std::string why;
        if (!ReadRecord(text, run, plan, why)) {
            if (why.empty()) std::abort();
            continue;
        }
        if (plan.source.empty() || plan.sourcePath.empty()) std::abort();
        for (const UndoStep& s : plan.steps) {
            using Kind = UndoStep::Kind;
            const bool toDest = s.kind == Kind::Replaced || s.kind == Kind::Created;
            if (s.kind != Kind::Created && !Below(s.path, toDest ? plan.dest : plan.source)) std::abort();
            if ((s.kind == Kind::Move || s.kind == Kind::Copy) && !Below(s.target, plan.dest)) std::abort();
            if (!s.haveFacts && s.kind != Kind::Delete && s.kind != Kind::Created) std::abort();
            if ((s.kind == Kind::Trash || s.kind == Kind::Replaced) && s.trashed.empty()) std::abort();
        }
    }
    return 0;
}
