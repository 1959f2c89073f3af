// The extension test on arbitrary names and lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FileSelection.h"
#include "QvStringManip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string_view name = all.substr(0, cut);
    const std::string list = UpperCase(cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1));
    const std::string_view ext = FileExtension(name);
    if (!ext.empty() && (ext.front() != '.' || ext.find('/') != std::string_view::npos)) std::abort();
    const bool listed = ExtensionListed(name, list);
    if (listed != (!ext.empty() && list.find(UpperCase(ext)) != std::string::npos)) std::abort();
    return 0;
}
