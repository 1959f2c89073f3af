/*
 * Reads a PE file's resources, version record and icon groups from a byte vector. Every read goes
 * through Reader, which returns 0 and clears `ok` instead of reading past the end, so callers
 * check `ok` once after a run of reads. ReadResources checks the headers, maps relative virtual
 * addresses to file offsets through the section table, and walks the three directory levels,
 * copying each leaf's data into a Resource. ReadVersion parses the version blocks recursively.
 * ReadIconGroup matches each entry of a group against the RT_ICON items ReadResources found and
 * reads each image's own PNG or bitmap header.
 */
#include "PeResources.h"

#include <algorithm>

namespace pe {
namespace {

// The RT_ICON resource type number.
constexpr uint16_t kIcon = 3;

// Little-endian reads that fail, instead of reading past the end, when the bytes are not there.
struct Reader {
    const Bytes& bytes;
    bool ok = true;

    // Written as a subtraction after `at <= size` so that `at + count` cannot overflow.
    bool Has(size_t at, size_t count) const { return at <= bytes.size() && count <= bytes.size() - at; }
    uint32_t Get(size_t at, int width) {
        if (!Has(at, width)) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        // Builds the value from its last byte down: bytes 0x34 0x12 at width 2 give 0x1234.
        for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
        return value;
    }
    uint16_t U16(size_t at) { return static_cast<uint16_t>(Get(at, 2)); }
    uint32_t U32(size_t at) { return Get(at, 4); }
};

struct Section {
    // VirtualAddress, VirtualSize, PointerToRawData and SizeOfRawData of a section header, filled
    // in that order at the push_back below.
    uint32_t address, size, fileOffset, fileSize;
};

// The file offset of the `count` bytes at the relative virtual address `rva`, if a section holds
// them and they are in the file (which may be cut short).
std::optional<size_t> FileOffset(const std::vector<Section>& sections, size_t fileSize, uint32_t rva,
                                 uint32_t count) {
    for (const Section& s : sections) {
        if (rva < s.address) continue;
        // Measured against the raw size in the file, not the virtual size. Example: a section at
        // 0x1000 with file offset 0x400 and 0x200 raw bytes maps rva 0x1010, count 0x10, to offset
        // 0x410.
        const uint64_t into = rva - s.address;
        if (into + count <= s.fileSize && uint64_t{s.fileOffset} + into + count <= fileSize)
            return s.fileOffset + into;
    }
    return std::nullopt;
}

// A directory entry's name: a number, or a counted UTF-16 text inside the resource section.
bool ReadId(Reader& r, size_t root, size_t rootSize, uint32_t field, Id& id) {
    // Top bit clear: a number, and anything above 0xFFFF is rejected.
    if (!(field & 0x80000000u)) {
        id.number = static_cast<uint16_t>(field);
        return field <= 0xFFFF;
    }
    // The offset counts from the start of the resource directory. The length word and all of the
    // text must lie within it: offset 0x100 with length 3 needs 0x108 ≤ rootSize.
    const size_t at = root + (field & 0x7FFFFFFFu);
    const uint16_t length = r.U16(at);
    if (!r.ok || (field & 0x7FFFFFFFu) + 2 + size_t{length} * 2 > rootSize) return false;
    for (size_t i = 0; i < length; ++i) id.text += static_cast<char16_t>(r.U16(at + 2 + 2 * i));
    return r.ok;
}

}  // namespace

Resources ReadResources(const Bytes& file) {
    Resources out;
    Reader r{file};
    // Clears the items so that a damaged file never gives a partial list alongside its error.
    auto fail = [&out](const std::string& why) {
        out.items.clear();
        out.error = why;
        return out;
    };
    if (r.U16(0) != 0x5A4D) return fail("no MZ header");
    // e_lfanew, the offset of the PE signature.
    const size_t pe = r.U32(0x3C);
    if (r.U32(pe) != 0x00004550) return fail("no PE signature");
    const uint16_t sectionCount = r.U16(pe + 6);
    const uint16_t optionalSize = r.U16(pe + 20);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const size_t optional = pe + 24;
    const uint16_t magic = r.U16(optional);
    if (magic != 0x10B && magic != 0x20B) return fail("neither PE32 nor PE32+");
    // Magic 0x10B is PE32 and 0x20B is PE32+. The data directories start at 96 or 112, with their
    // count in the field just before them.
    const size_t directories = optional + (magic == 0x10B ? 96 : 112);
    const uint32_t directoryCount = r.U32(optional + (magic == 0x10B ? 92 : 108));
    // The resource directory is entry 2, so three 8-byte entries must exist and must fit in the
    // optional header.
    if (directoryCount < 3 || directories + 3 * 8 > optional + optionalSize)
        return fail("no resource directory entry");
    const uint32_t resourceRva = r.U32(directories + 2 * 8);
    const uint32_t resourceSize = r.U32(directories + 2 * 8 + 4);
    std::vector<Section> sections;
    // The section table follows the optional header, 40 bytes per section.
    for (size_t i = 0, at = optional + optionalSize; i < sectionCount; ++i, at += 40)
        sections.push_back({r.U32(at + 12), r.U32(at + 8), r.U32(at + 20), r.U32(at + 16)});
    // A single check covers every header read above, because a failed read leaves `ok` false and
    // returns zeros.
    if (!r.ok) return fail("headers cut short");
    if (resourceRva == 0 || resourceSize == 0) return fail("no resources");
    // The whole resource directory must map into the file, so every later offset bounded by
    // resourceSize is also inside the file.
    const auto rootAt = FileOffset(sections, file.size(), resourceRva, resourceSize);
    if (!rootAt) return fail("resource directory outside the file's sections");
    const size_t root = *rootAt;

    // Type, name and language directories; an entry with the top bit set names a sub-directory.
    size_t visited = 0;
    // Depth 0 reads types, 1 names and 2 languages. It returns an error text, empty on success,
    // and takes itself as `self` to recurse.
    auto walk = [&](auto& self, uint32_t offset, const Resource& so_far, int depth) -> std::string {
        const size_t dir = root + offset;
        if (size_t{offset} + 16 > resourceSize) return "resource directory cut short";
        // The counts of named and numbered entries; each entry is 8 bytes after a 16-byte header.
        const size_t count = size_t{r.U16(dir + 12)} + r.U16(dir + 14);
        if (offset + 16 + count * 8 > resourceSize) return "resource directory cut short";
        visited += count;
        // Counts entries over all directories visited, so that entries sharing sub-directories
        // cannot make the walk unbounded.
        if (visited > 100000) return "resource directory too large";
        for (size_t i = 0; i < count; ++i) {
            const uint32_t nameField = r.U32(dir + 16 + i * 8);
            const uint32_t target = r.U32(dir + 16 + i * 8 + 4);
            // A copy for each entry, so siblings do not share a type or a name.
            Resource next = so_far;
            if (depth == 0 && !ReadId(r, root, resourceSize, nameField, next.type)) return "bad resource type";
            if (depth == 1 && !ReadId(r, root, resourceSize, nameField, next.name)) return "bad resource name";
            if (depth == 2) next.language = static_cast<uint16_t>(nameField);
            const uint32_t at = target & 0x7FFFFFFFu;
            // Above the language level each target must be a sub-directory; at that level each
            // target must be a data entry.
            if (bool(target & 0x80000000u) != (depth < 2)) return "resource directory of the wrong depth";
            if (depth < 2) {
                if (std::string why = self(self, at, next, depth + 1); !why.empty()) return why;
                continue;
            }
            // The data entry holds an image-relative RVA and a size, so the data is mapped through
            // the sections again, not from `root`.
            if (size_t{at} + 16 > resourceSize) return "resource entry outside the section";
            const uint32_t dataRva = r.U32(root + at);
            const uint32_t dataSize = r.U32(root + at + 4);
            const auto dataAt = FileOffset(sections, file.size(), dataRva, dataSize);
            if (!dataAt) return "resource data outside the file's sections";
            next.data.assign(file.begin() + *dataAt, file.begin() + *dataAt + dataSize);
            out.items.push_back(std::move(next));
        }
        return "";
    };
    if (std::string why = walk(walk, 0, Resource{}, 0); !why.empty()) return fail(why);
    return out;
}

namespace {

// One block: length, value length, type (1 text, 0 bytes), key, padding to four bytes, value,
// padding, children. The text value's length counts UTF-16 units, the byte value's bytes.
std::optional<VersionNode> ReadNode(Reader& r, size_t at, size_t end, int depth) {
    // The depth cap bounds the recursion; 6 bytes is the fixed header.
    if (depth > 8 || at + 6 > end) return std::nullopt;
    const size_t length = r.U16(at);
    const size_t valueLength = r.U16(at + 2);
    const uint16_t type = r.U16(at + 4);
    // The block must fit inside its parent and be at least as long as its header.
    if (!r.ok || length < 6 || at + length > end || type > 1) return std::nullopt;
    const size_t nodeEnd = at + length;
    VersionNode node;
    node.text = type == 1;
    size_t p = at + 6;
    // The key is zero-terminated UTF-16 text; without a zero before nodeEnd the block is rejected.
    for (;; p += 2) {
        if (p + 2 > nodeEnd) return std::nullopt;
        const char16_t c = r.U16(p);
        if (c == 0) break;
        node.key += c;
    }
    // Skips the terminator and rounds up to 4: a 15-unit key at 0 ends at 36, and 38 rounds to 40.
    // The alignment counts from the start of `data`.
    p = (p + 2 + 3) & ~size_t{3};
    const size_t valueBytes = node.text ? valueLength * 2 : valueLength;
    if (valueBytes > 0) {
        if (p + valueBytes > nodeEnd) return std::nullopt;
        if (node.text) {
            // Stops at the first zero, so the terminator is not kept.
            for (size_t q = p; q < p + valueBytes; q += 2) {
                const char16_t c = r.U16(q);
                if (c == 0) break;
                node.textValue += c;
            }
        } else {
            node.value.assign(r.bytes.begin() + p, r.bytes.begin() + p + valueBytes);
        }
        p = (p + valueBytes + 3) & ~size_t{3};
    }
    // The rest of the block is children. Fewer than 6 trailing bytes are ignored.
    while (p + 6 <= nodeEnd) {
        auto child = ReadNode(r, p, nodeEnd, depth + 1);
        if (!child) return std::nullopt;
        node.children.push_back(std::move(*child));
        // Advances by the child's own length, already checked to be at least 6, so the loop always
        // moves forward.
        p = (p + r.U16(p) + 3) & ~size_t{3};
    }
    return node;
}

}  // namespace

std::optional<VersionNode> ReadVersion(const Bytes& data) {
    Reader r{data};
    return ReadNode(r, 0, data.size(), 0);
}

// The first child with the key wins.
const VersionNode* Child(const VersionNode& node, const std::u16string& key) {
    for (const VersionNode& child : node.children)
        if (child.key == key) return &child;
    return nullptr;
}

std::vector<IconImage> ReadIconGroup(const Resources& all, const Bytes& group, std::string& error) {
    Reader r{group};
    std::vector<IconImage> images;
    // The group header: reserved 0, then type 1 for icons, then the entry count.
    if (r.U16(0) != 0 || r.U16(2) != 1) {
        error = "not an icon group";
        return {};
    }
    const uint16_t count = r.U16(4);
    // 14-byte entries: width, height, then the bit count at 6, the byte size at 8 and the RT_ICON
    // id at 12.
    for (size_t i = 0, at = 6; i < count; ++i, at += 14) {
        IconImage image;
        image.listedWidth = r.Get(at, 1) ? static_cast<int>(r.Get(at, 1)) : 256;
        image.listedHeight = r.Get(at + 1, 1) ? static_cast<int>(r.Get(at + 1, 1)) : 256;
        image.listedBits = r.U16(at + 6);
        const uint32_t size = r.U32(at + 8);
        const uint16_t id = r.U16(at + 12);
        if (!r.ok) {
            error = "icon group cut short";
            return {};
        }
        const Resource* icon = nullptr;
        // Only numbered types and names match; with duplicates, the last one found wins.
        for (const Resource& item : all.items)
            if (item.type.text.empty() && item.type.number == kIcon && item.name.text.empty() && item.name.number == id)
                icon = &item;
        if (!icon || icon->data.size() != size) {
            error = "icon image " + std::to_string(id) + " missing or not of the size its group lists";
            return {};
        }
        Reader image_bytes{icon->data};
        static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // The 8-byte PNG signature.
        image.png = icon->data.size() >= 8 && std::equal(kPng, kPng + 8, icon->data.begin());
        if (image.png) {
            // The header chunk follows the signature; its numbers are big-endian.
            auto big = [&](size_t at) {
                // Width and height sit at 16 and 20: 8 signature bytes, then the chunk's length
                // and type.
                return image_bytes.Has(at, 4) ? static_cast<int>(uint32_t{icon->data[at]} << 24 | uint32_t{icon->data[at + 1]} << 16 |
                                                                 uint32_t{icon->data[at + 2]} << 8 | icon->data[at + 3])
                                              : 0;
            };
            image.width = big(16);
            image.height = big(20);
            const int depth = image_bytes.Has(24, 2) ? icon->data[24] : 0;
            const int colour = image_bytes.Has(25, 1) ? icon->data[25] : 0;
            // Colour type 6 (RGBA) has four channels and 2 (RGB) has three; others count as one.
            // Depth 8 with type 6 gives 32.
            image.bits = colour == 6 ? depth * 4 : colour == 2 ? depth * 3 : depth;
        } else {
            // A bitmap header whose height counts the colour rows and the mask rows together.
            if (image_bytes.U32(0) != 40) {
                error = "icon image " + std::to_string(id) + " is neither PNG nor bitmap";
                return {};
            }
            image.width = static_cast<int32_t>(image_bytes.U32(4));
            // A 32×32 icon's header gives a height of 64, so the height is halved.
            image.height = static_cast<int32_t>(image_bytes.U32(8)) / 2;
            image.bits = image_bytes.U16(14);
        }
        images.push_back(image);
    }
    return images;
}

}  // namespace pe
