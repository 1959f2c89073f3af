// The resources of both kolvex.exe builds read back from the files: the version record's
// numbers and texts, the manifest's facts, the main icon's images. First as the bytes are (our
// own reader, which knows both formats), then as Windows' own functions read them, which is
// what Explorer and the program loader use; they read a 32-bit program's file as well.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <tuple>
#include <iterator>
#include <regex>
#include <string>

#include "PeResources.h"
#include "Wtf8.h"
#include "kolvex_resources.h"
#include "kolvex_version.h"

namespace {

constexpr uint16_t kVersion = 16, kGroupIcon = 14, kManifest = 24;

struct Program {
    const char* name;
    const char* path;  // empty: that build was not named to this one
};

std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }

const Program kPrograms[] = {
    {"x86_64", KOLVEX_PROGRAM},
    {"i686", KOLVEX_I686_PROGRAM},
    {"x86_64_kolvex_com", KOLVEX_CONSOLE_PROGRAM},  // the same resources: Explorer names it alike
};

// The version record's texts, as the build names them.
const std::pair<const char*, const char*> kTexts[] = {
    {"FileVersion", KOLVEX_FILE_VERSION},
    {"ProductVersion", KOLVEX_PRODUCT_VERSION},
    {"ProductName", KOLVEX_PRODUCT_NAME},
    {"FileDescription", KOLVEX_DESCRIPTION},
};

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The resources of the given type, numbered or named.
std::vector<const pe::Resource*> OfType(const pe::Resources& all, uint16_t type) {
    std::vector<const pe::Resource*> found;
    for (const pe::Resource& r : all.items)
        if (r.type.text.empty() && r.type.number == type) found.push_back(&r);
    return found;
}

// "1.2.0.2" as the two 32-bit halves the fixed part of a version record holds.
std::pair<uint32_t, uint32_t> Halves(const std::string& version) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(std::sscanf(version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4) << version;
    return {a << 16 | b, c << 16 | d};
}

uint32_t Word(const pe::Bytes& bytes, size_t at) {
    return at + 4 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24
                                  : 0;
}

class Resources : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        const Program& p = GetParam();
        if (!*p.path) GTEST_SKIP() << "no " << p.name << " build named (KOLVEX_I686_PROGRAM)";
        std::ifstream in(p.path, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << p.path;
        const pe::Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        all_ = pe::ReadResources(file);
        ASSERT_EQ(all_.error, "") << p.path;
    }
    pe::Resources all_;
};

TEST_P(Resources, VersionRecordNamesTheProductAndBothVersions) {
    const auto records = OfType(all_, kVersion);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->name.number, 1) << "Windows reads the version record numbered 1";
    const auto root = pe::ReadVersion(records[0]->data);
    ASSERT_TRUE(root) << "the version record's blocks do not nest";
    EXPECT_EQ(root->key, u"VS_VERSION_INFO");

    // The fixed part: signature, file version, product version, and a program's file type.
    const pe::Bytes& fixed = root->value;
    ASSERT_EQ(fixed.size(), 52u);
    EXPECT_EQ(Word(fixed, 0), 0xFEEF04BDu);
    const auto file = Halves(KOLVEX_FILE_VERSION), product = Halves(KOLVEX_PRODUCT_VERSION);
    EXPECT_EQ(Word(fixed, 8), file.first);
    EXPECT_EQ(Word(fixed, 12), file.second);
    EXPECT_EQ(Word(fixed, 16), product.first);
    EXPECT_EQ(Word(fixed, 20), product.second);
    EXPECT_EQ(Word(fixed, 32), 0x40004u) << "VOS_NT_WINDOWS32";
    EXPECT_EQ(Word(fixed, 36), 1u) << "VFT_APP";

    // The texts are found through the translation, as Explorer finds them: the string table
    // named after the first language and code page listed.
    const pe::VersionNode* var = pe::Child(*root, u"VarFileInfo");
    ASSERT_TRUE(var);
    const pe::VersionNode* translation = pe::Child(*var, u"Translation");
    ASSERT_TRUE(translation);
    ASSERT_GE(translation->value.size(), 4u);
    const uint32_t pair = Word(translation->value, 0);
    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", pair & 0xFFFF, pair >> 16);
    EXPECT_EQ(std::string(table), "040904B0") << "U.S. English, UTF-16";
    const pe::VersionNode* strings = pe::Child(*root, u"StringFileInfo");
    ASSERT_TRUE(strings);
    const pe::VersionNode* texts = pe::Child(*strings, U16(table));
    ASSERT_TRUE(texts) << "no string table " << table;

    for (const auto& [key, value] : kTexts) {
        const pe::VersionNode* text = pe::Child(*texts, U16(key));
        ASSERT_TRUE(text) << key;
        EXPECT_TRUE(text->text) << key;
        EXPECT_EQ(Ascii(text->textValue), value) << key;
    }
}

TEST_P(Resources, ManifestAsksForVisualStylesTheUsersRightsDpiAndLongPaths) {
    const auto manifests = OfType(all_, kManifest);
    ASSERT_EQ(manifests.size(), 1u) << "a second manifest would be ignored or refused";
    EXPECT_EQ(manifests[0]->name.number, 1) << "a program's manifest is read from number 1 only";
    const std::string xml(manifests[0]->data.begin(), manifests[0]->data.end());
    // Attributes in the order the file writes them; blanks between them as XML allows.
    const char* facts[] = {
        R"(<assemblyIdentity\s+type="win32"\s+name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"\s+processorArchitecture="\*"\s+publicKeyToken="6595b64144ccf1df"\s+language="\*"\s*/>)",
        R"(<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"\s*/>)",
        R"(<dpiAware\s+xmlns="http://schemas\.microsoft\.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
        R"(<dpiAwareness\s+xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">PerMonitorV2\b[^<]*</dpiAwareness>)",
        R"(<longPathAware\s+xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">true</longPathAware>)",
    };
    for (const char* fact : facts) EXPECT_TRUE(std::regex_search(xml, std::regex(fact))) << fact;
}

TEST_P(Resources, MainIconHasItsFourSizes) {
    const auto groups = OfType(all_, kGroupIcon);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->name.number, KOLVEX_MAIN_ICON);
    std::string error;
    const auto images = pe::ReadIconGroup(all_, groups[0]->data, error);
    ASSERT_EQ(error, "");
    std::vector<int> sizes;
    for (const pe::IconImage& image : images) {
        SCOPED_TRACE(image.listedWidth);
        sizes.push_back(image.listedWidth);
        EXPECT_EQ(image.listedHeight, image.listedWidth);
        EXPECT_EQ(image.width, image.listedWidth) << "the image is not of the size its group lists";
        EXPECT_EQ(image.height, image.listedHeight);
        EXPECT_EQ(image.bits, 32) << "colour with an alpha channel";
        EXPECT_EQ(image.listedBits, 32);
        EXPECT_EQ(image.png, image.width == 256) << "PNG for the large image only";
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
}

// The same through Windows' own readers: the version functions Explorer's properties use, and
// the activation context the loader makes from the manifest when it starts the program, which
// holds only what it understood (an element in the wrong namespace or place is not there).
std::wstring Wide(const char* path) { return os::ToWide(path); }

TEST_P(Resources, WindowsReadsTheVersionTexts) {
    const std::wstring path = Wide(GetParam().path);
    DWORD ignored = 0;
    std::vector<char> record(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    ASSERT_FALSE(record.empty()) << "GetFileVersionInfoSizeW: " << GetLastError();
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, record.size(), record.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    const auto file = Halves(KOLVEX_FILE_VERSION), product = Halves(KOLVEX_PRODUCT_VERSION);
    EXPECT_EQ(fixed->dwFileVersionMS, file.first);
    EXPECT_EQ(fixed->dwFileVersionLS, file.second);
    EXPECT_EQ(fixed->dwProductVersionMS, product.first);
    EXPECT_EQ(fixed->dwProductVersionLS, product.second);
    for (const auto& [key, value] : kTexts) {
        const std::wstring query = L"\\StringFileInfo\\040904B0\\" + os::ToWide(key);
        wchar_t* text = nullptr;
        ASSERT_TRUE(VerQueryValueW(record.data(), query.c_str(), reinterpret_cast<void**>(&text), &size)) << value;
        EXPECT_EQ(os::ToUtf8(std::wstring(text, wcsnlen(text, size))), value);
    }
}

TEST_P(Resources, WindowsReadsTheManifestsSettings) {
    const std::wstring path = Wide(GetParam().path);
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << GetLastError();

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                             &written));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);

    const std::tuple<const wchar_t*, const wchar_t*, std::string> settings[] = {
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", "true/pm"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", "PerMonitorV2, PerMonitor"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", "true"},
    };
    for (const auto& [space, name, value] : settings) {
        wchar_t text[256] = {};
        EXPECT_TRUE(QueryActCtxSettingsW(0, context, space, name, text, std::size(text), &written))
            << os::ToUtf8(name) << ": " << GetLastError();
        EXPECT_EQ(os::ToUtf8(text), value);
    }

    // The program's own assembly, and the common controls it depends on.
    QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, nullptr, 0, &written);
    std::vector<char> detail(std::max<SIZE_T>(written, sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION)));
    EXPECT_TRUE(QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, detail.data(),
                             detail.size(), &written)) << GetLastError();
    EXPECT_EQ(reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(detail.data())->ulAssemblyCount, 2u);
    ReleaseActCtx(context);
}

INSTANTIATE_TEST_SUITE_P(Builds, Resources, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
