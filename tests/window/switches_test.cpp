// The switch grammar itself, on a table of the test's own: one switch of each kind, whose store
// functions write down what they were given, so every rule of the grammar shows whatever
// switches the program has at the moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
    g_stored.push_back("add=" + v);
    return true;
}
bool StoreFlag(Switches& s, const std::string& v) {
    s.autoRun = true;
    g_stored.push_back("flag" + v);
    return true;
}

const std::vector<SwitchRow> kTable = {
    {"name", SwitchKind::Value, StoreName},
    {"add", SwitchKind::Repeatable, StoreAdd},
    {"flag", SwitchKind::Flag, StoreFlag},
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
        // A value that cannot be taken is not a first giving.
        {{"/name:bad", "/name:b"}, {"name=b"}, {"1 Bad value \"/name:bad\""}},
        {{"/name:"}, {}, {"1 Bad value \"/name:\""}},
        {{"/name"}, {}, {"1 Bad value \"/name\""}},
        // Repeatable values add up, in order.
        {{"/add:1", "/ADD:2", "/add:1", "/add:"}, {"add=1", "add=2", "add=1", "add="}, {}},
        {{"/add"}, {}, {"1 Bad value \"/add\""}},
        // A flag takes no value, and given twice counts once.
        {{"/flag", "/FLAG"}, {"flag"}, {}},
        {{"/flag:x"}, {}, {"1 Bad value \"/flag:x\""}},
        {{"/flag:"}, {}, {"1 Bad value \"/flag:\""}},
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
