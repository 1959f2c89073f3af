// The extension test on arbitrary names and lists: a name, a NUL, then the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FileSelection.h"
#include "QvStringManip.h"

namespace {

// The rule written the plain way: every separator turned into ";", the list cut at each ";",
// and each item's extension compared upper-cased with the name's.
bool PlainRule(std::string_view ext, std::string_view list) {
    if (list.empty()) return true;
    if (ext.empty()) return false;
    std::string items(list);
    for (char& c : items)
        if (c == ',' || static_cast<unsigned char>(c) <= 0x20) c = ';';
    const std::string wanted = UpperCase(ext);
    for (size_t b = 0; b <= items.size();) {
        size_t e = items.find(';', b);
        if (e == std::string::npos) e = items.size();
        const std::string_view item = FileExtension(std::string_view(items).substr(b, e - b));
        if (!item.empty() && UpperCase(item) == wanted) return true;
        b = e + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string_view name = all.substr(0, cut);
    const std::string_view list =
        cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    const std::string_view ext = FileExtension(name);
    if (!ext.empty() && (ext.front() != '.' || ext.find('/') != std::string_view::npos)) std::abort();

    const ExtensionList extensions(list);
    if (extensions.EveryFilePasses() != list.empty()) std::abort();
    const bool passes = extensions.Passes(name);
    if (passes != PlainRule(ext, list)) std::abort();
    if (extensions.Passes(UpperCase(name)) != passes || extensions.Passes(LowerCase(name)) != passes)
        std::abort();
    return 0;
}
