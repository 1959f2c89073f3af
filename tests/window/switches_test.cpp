// The switch grammar itself, on a table of the test's own: one switch of each kind, whose store
// functions write down what they were given, so every rule of the grammar shows whatever
// switches the program has at the moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "Switches.h"

namespace {

std::vector<std::string> g_stored;  // what the rows below were given, in order

bool StoreName(Switches&, const std::string& v) {
    if (v.empty() || v == "bad") return false;
    g_stored.push_back("name=" + v);
    return true;
}
bool StoreAdd(Switches&, const std::string& v) {
    if (v == "bad") return false;
    g_stored.push_back("add=" + v);
    return true;
}
bool StoreFlag(Switches& s, const std::string& v) {
    s.autoRun = true;
    g_stored.push_back("flag" + v);
    return true;
}

// Why "bad" cannot be added, in particular.
std::string WhyAdd(const std::string& v) { return v == "bad" ? "not this one" : ""; }

const std::vector<SwitchRow> kTable = {
    {.name = "name", .kind = SwitchKind::Value, .store = StoreName, .value = "V", .want = "a name"},
    {.name = "add", .kind = SwitchKind::Repeatable, .store = StoreAdd, .value = "A", .want = "anything", .why = WhyAdd},
    {.name = "flag", .kind = SwitchKind::Flag, .store = StoreFlag},
};

}  // namespace

TEST(Switches, Grammar) {
    struct Case {
        std::vector<std::string> params;    // from place 1 on
        std::vector<std::string> stored;
        std::vector<std::string> errors;    // "PLACE TEXT"
    } cases[] = {
        {{"/name:a"}, {"name=a"}, {}},
        // Names in any letter case, values as given, with their blanks.
        {{"/NaMe:MiXed Case "}, {"name=MiXed Case "}, {}},
        // Only the first colon ends the name.
        {{"/name:C:\\x:y"}, {"name=C:\\x:y"}, {}},
        {{"/name::"}, {"name=:"}, {}},
        // A value switch given twice is an error, whatever the values; the first one stands.
        {{"/name:a", "/NAME:b"}, {"name=a"}, {"2 \"/name\" switch can't be given twice"}},
        {{"/name:a", "/name:a"}, {"name=a"}, {"2 \"/name\" switch can't be given twice"}},
        // A value that cannot be taken is not a first giving. A bad value says what would do:
        // what the value must be, or, where the row can tell, what is wrong with this one.
        {{"/name:bad", "/name:b"}, {"name=b"}, {"1 Bad value \"/name:bad\": a name"}},
        {{"/name:"}, {}, {"1 Bad value \"/name:\": a name"}},
        {{"/name"}, {}, {"1 Bad value \"/name\": /name:V, with V a name"}},
        // Repeatable values add up, in order.
        {{"/add:1", "/ADD:2", "/add:1", "/add:"}, {"add=1", "add=2", "add=1", "add="}, {}},
        {{"/add"}, {}, {"1 Bad value \"/add\": /add:A, with A anything"}},
        {{"/add:bad", "/add:b"}, {"add=b"}, {"1 Bad value \"/add:bad\": not this one"}},
        // A flag takes no value, and given twice counts once.
        {{"/flag", "/FLAG"}, {"flag"}, {}},
        {{"/flag:x"}, {}, {"1 Bad value \"/flag:x\": /flag takes no value"}},
        {{"/flag:"}, {}, {"1 Bad value \"/flag:\": /flag takes no value"}},
        // Nothing but a known name after one slash is a switch.
        {{"/nam:a", "/names:a", "name:a", "//name:a", "/:a", "/", "-flag", "/flag "},
         {},
         {"1 Unknown switch \"/nam:a\"", "2 Unknown switch \"/names:a\"", "3 Unknown switch \"name:a\"",
          "4 Unknown switch \"//name:a\"", "5 Unknown switch \"/:a\"", "6 Unknown switch \"/\"",
          "7 Unknown switch \"-flag\"", "8 Unknown switch \"/flag \""}},
        // Any number of places, empty ones being nothing; errors keep their places.
        {{"", "/add:a", "", "", "", "", "", "", "", "", "/x", "", "/add:b", "/flag", "/name:n"},
         {"add=a", "add=b", "flag", "name=n"},
         {"11 Unknown switch \"/x\""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> params = {"kolvex"};
        params.insert(params.end(), c.params.begin(), c.params.end());
        std::string name;
        for (const std::string& p : c.params) name += "[" + p + "]";
        g_stored.clear();
        const SwitchReading r = ReadSwitches(params, 1, kTable);
        EXPECT_EQ(g_stored, c.stored) << name;
        std::vector<std::string> errors;
        for (const SwitchError& e : r.errors) errors.push_back(std::to_string(e.place) + " " + e.text);
        EXPECT_EQ(errors, c.errors) << name;
        EXPECT_EQ(r.switches.autoRun, std::find(c.stored.begin(), c.stored.end(), "flag") != c.stored.end())
            << name;
    }
}

// Where a switch was first taken: what the rules need to report an error of two switches in
// the place of the first.
TEST(Switches, FirstPlaces) {
    const SwitchReading r =
        ReadSwitches({"kolvex", "/flag:x", "/add:1", "/flag", "/add:2", "/flag"}, 1, kTable);
    EXPECT_EQ(r.PlaceOf("flag", kTable), 3u);
    EXPECT_EQ(r.PlaceOf("add", kTable), 2u);
    EXPECT_EQ(r.PlaceOf("name", kTable), 0u);
    EXPECT_EQ(NamedRow("/ADD:x:y", kTable), &kTable[1]);
    EXPECT_EQ(NamedRow("/adds", kTable), nullptr);
}

// The program's own table: every name is lower case and unique, or it could never be given.
TEST(Switches, KnownNamesCanBeGiven) {
    const std::vector<SwitchRow>& table = KnownSwitches();
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string name = table[i].name;
        std::string given = "/" + name;
        for (char& ch : given) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(NamedRow(given, table), &table[i]) << name;
        EXPECT_EQ(name.find_first_of("/: ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    }
}

// Each switch of the table has the words of its usage and, with a value, what the value must be:
// a new row without them would show "kolvex --help" a head with nothing beside it.
TEST(Switches, KnownSwitchesSayWhatTheyDo) {
    for (const SwitchRow& row : KnownSwitches()) {
        EXPECT_TRUE(row.help && *row.help) << row.name;
        EXPECT_EQ(row.kind != SwitchKind::Flag, row.value != nullptr) << row.name;
        EXPECT_EQ(row.kind != SwitchKind::Flag, row.want != nullptr) << row.name;
        EXPECT_TRUE(row.choices == nullptr || row.kind != SwitchKind::Flag) << row.name;
    }
    // The usage's lines for them: heads in a column, the words of long heads two blanks on, and
    // a line's continuation under the words.
    const std::vector<SwitchRow> table = {
        {.name = "a", .kind = SwitchKind::Flag, .store = nullptr, .help = "one"},
        {.name = "rmdirs", .kind = SwitchKind::Flag, .store = nullptr, .help = "two\nthree (@REASONS@)"},
        {.name = "n", .kind = SwitchKind::Value, .store = nullptr, .value = "N", .help = "four"},
        {.name = "m", .kind = SwitchKind::Value, .store = nullptr, .value = "N", .help = "five", .head = "/m:N, /m:P%"},
    };
    EXPECT_EQ(SwitchUsage("see here", table),
              "  /a      one\n"
              "  /rmdirs  two\n"
              "          three (see here)\n"
              "  /n:N    four\n"
              "  /m:N, /m:P%  five\n");
}

#ifdef KOLVEX_SOURCE_DIR
namespace {

std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(KOLVEX_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text as bash reads it inside double quotes.
std::string BashQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Completion offers the table's switches, and for their values the table's sets and hints. Its
// lists are kept in the completion file itself, which needs nothing built to be installed;
// these are the lines it must hold, printed whole when they differ, to be pasted in.
TEST(Switches, CompletionHasTheTablesSwitches) {
    std::string flags, values, choices, hints;
    for (const SwitchRow& row : KnownSwitches()) {
        const std::string name = "/" + std::string(row.name);
        if (row.kind == SwitchKind::Flag) {
            flags += (flags.empty() ? "" : " ") + name;
            continue;
        }
        values += (values.empty() ? "" : " ") + name + ":";
        if (row.choices)
            choices += "    [" + name + ":]=" + BashQuoted(row.choices) + "\n";
        else
            hints += "    [" + name + ":]=" + BashQuoted(std::string(row.value) + ": " + row.want) + "\n";
    }
    const std::string lines = "_kolvex_flags=\"" + flags + "\"\n_kolvex_values=\"" + values +
                              "\"\ndeclare -gA _kolvex_choices=(\n" + choices + ")\ndeclare -gA _kolvex_hints=(\n" +
                              hints + ")\n";
    const std::string completion = SourceFile("res/kolvex.bash-completion");
    ASSERT_FALSE(completion.empty());
    EXPECT_NE(completion.find(lines), std::string::npos)
        << "res/kolvex.bash-completion should hold these lines, as the switch table has them:\n"
        << lines;
}

// The README, the manual page and the Windows readme tell of the switches in prose of their
// own; each has an entry for every switch of the table, where its readers look for one.
TEST(Switches, EveryDocumentTellsOfEverySwitch) {
    const struct {
        const char* file;
        const char* where;
        std::string (*entry)(const SwitchRow& row);  // a regular expression
    } documents[] = {
        {"README.md", "row in the switch table", [](const SwitchRow& row) {
             return "\n\\| `/" + std::string(row.name) + (row.kind == SwitchKind::Flag ? "`" : ":");
         }},
        {"res/kolvex.1.in", "entry among the SWITCHES", [](const SwitchRow& row) {
             return row.kind == SwitchKind::Flag ? "\n\\.TP\n\\.B /" + std::string(row.name) + "\n"
                                                 : "\n\\.TP\n\\.BI /" + std::string(row.name) + ": ";
         }},
        {"res/README-windows.txt.in", "line among the switches", [](const SwitchRow& row) {
             return "\n +/" + std::string(row.name) + (row.kind == SwitchKind::Flag ? " " : ":");
         }},
    };
    for (const auto& d : documents) {
        const std::string text = SourceFile(d.file);
        ASSERT_FALSE(text.empty()) << d.file;
        for (const SwitchRow& row : KnownSwitches())
            EXPECT_TRUE(std::regex_search(text, std::regex(d.entry(row))))
                << d.file << " has no " << d.where << " for /" << row.name;
    }
}
#endif
