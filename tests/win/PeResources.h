// Reads the resources of a Windows program file (PE32 or PE32+) from its bytes, as Windows finds
// them: the resource section's three-level directory (type, name, language), the version
// record's tree and the icon groups. Plain C++, so it reads a 32-bit program as well as a 64-bit
// one, on any system. Every offset is checked against the file; a damaged file gives an empty
// result and a reason, never a read outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

using Bytes = std::vector<uint8_t>;

// A resource's type or name: a number, or a text when `text` is not empty.
struct Id {
    uint16_t number = 0;
    std::u16string text;
};

struct Resource {
    Id type;
    Id name;
    uint16_t language = 0;
    Bytes data;
};

struct Resources {
    std::vector<Resource> items;  // in directory order
    std::string error;            // why the file could not be read; empty when it could
};

Resources ReadResources(const Bytes& file);

// One block of the version record: its key, its value (text or bytes) and its children.
struct VersionNode {
    std::u16string key;
    bool text = false;
    std::u16string textValue;  // without the terminating zero
    Bytes value;
    std::vector<VersionNode> children;
};

std::optional<VersionNode> ReadVersion(const Bytes& data);

// The child of `node` whose key is `key`, or none.
const VersionNode* Child(const VersionNode& node, const std::u16string& key);

// One image of an icon group, as the group lists it and as its image is.
struct IconImage {
    int listedWidth = 0;  // 256 is listed as 0 and given here as 256
    int listedHeight = 0;
    int listedBits = 0;
    bool png = false;
    int width = 0;  // from the image itself
    int height = 0;
    int bits = 0;
};

// The images of the icon group `group` (an RT_GROUP_ICON resource's data), each found among the
// RT_ICON resources; empty with `error` set when the group or one of its images is damaged.
std::vector<IconImage> ReadIconGroup(const Resources& all, const Bytes& group, std::string& error);

}  // namespace pe
