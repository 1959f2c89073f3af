// The command-line reading on arbitrary parameters: the fields it fills must always form a
// state the window can show. NUL bytes split the input into parameters 1, 2, 3, ...
// Nothing here runs a sweep (no activation): that would act on whatever paths the fuzzer makes up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FormLogic.h"
#include "QvStringManip.h"

namespace {

// A count as the switches take one: decimal digits, at most nine of them.
bool Digits(const std::string& v) {
    return !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos;
}

// A share of up to 100 percent: "10%".
bool Share(const std::string& v) {
    return v.size() > 1 && v.back() == '%' && Digits(v.substr(0, v.size() - 1)) && std::stoi(v.substr(0, v.size() - 1)) <= 100;
}

// A size: decimal digits, then nothing, B, or K, M, G, T alone or with B or iB, in any case;
// at most what 64 bits hold.
bool Size(const std::string& v) {
    size_t digits = 0;
    while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
    if (digits == 0) return false;
    const std::string unit = LowerCase(v.substr(digits));
    static const char* const kUnits[][3] = {{"", "b", ""}, {"k", "kb", "kib"}, {"m", "mb", "mib"},
                                            {"g", "gb", "gib"}, {"t", "tb", "tib"}};
    int power = -1;
    for (int p = 0; p < 5; ++p)
        for (const char* u : kUnits[p])
            if ((*u || p == 0) && unit == u) power = p;
    if (power < 0) return false;
    unsigned __int128 n = 0;
    for (size_t i = 0; i < digits; ++i) {
        n = n * 10 + static_cast<unsigned>(v[i] - '0');
        if (n > UINT64_MAX) return false;
    }
    for (int p = 0; p < power; ++p) n *= 1024;
    return n <= UINT64_MAX;
}

// The fields as a window keeps them: a changed text or box state reports itself at once, as a
// toolkit's do, and nobody answers a box.
class Fields : public FormPort {
public:
    FormLogic logic{*this};
    std::string text[4], caption;
    bool older = false, newer = false, copyOnly = false;
    std::string Text(Field f) const override { return text[static_cast<int>(f)]; }
    void SetText(Field f, const std::string& t) override {
        if (text[static_cast<int>(f)] == t) return;
        text[static_cast<int>(f)] = t;
        if (f == Field::Dest) logic.DestEditChange();
    }
    bool Checked(Toggle t) const override { return t == Toggle::OlderThan ? older : t == Toggle::NewerThan ? newer : copyOnly; }
    void SetChecked(Toggle t, bool on) override {
        if (t == Toggle::CopyOnly) {
            if (copyOnly == on) return;
            copyOnly = on;
            logic.copyonlycheckClick();
            return;
        }
        (t == Toggle::OlderThan ? older : newer) = on;
        if (on) (t == Toggle::OlderThan ? newer : older) = false;
    }
    void SetCaption(const std::string& c) override { caption = c; }
    void FocusDays() override {}
    Answer ShowBox(BoxKind, const std::string&, const std::string&) override { return Answer::OK; }
    void CloseForm() override {}
    void RepaintWindow() override {}
    void FlipBusy() override {}
    void ProcessMessages() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> params{"kolvex"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            params.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    params.push_back(current);
    // A job file would be read from wherever the input points; the job files' own reading is
    // fuzzed on its text (fuzz_job).
    if (params.size() > 1 && LowerCase(params[1]).rfind("/job:", 0) == 0) return 0;
    // So would a record; an undo's reading of one is fuzzed on its text (fuzz_record).
    if (params.size() > 1 && LowerCase(params[1]).rfind("/undo:", 0) == 0) {
        if (!NamesUndo(params)) std::abort();
        return 0;
    }

    const CommandLine cl = ReadCommandLine(ReadParameters(params));
    Fields form;
    form.logic.FormCreate(params);
    const std::string dest = form.Text(Field::Dest);
    const std::string source = form.Text(Field::Source);
    const bool older = form.Checked(Toggle::OlderThan), newer = form.Checked(Toggle::NewerThan);
    const bool copyOnly = form.Checked(Toggle::CopyOnly);
    if (older == newer) std::abort();
    if (!source.empty() && source.back() != '/') std::abort();
    if (!dest.empty() && dest.back() != '/') std::abort();
    if (copyOnly && Trim(dest).empty()) std::abort();
    const std::string want = dest.empty() ? "&Delete" : copyOnly ? "&Copy" : "&Move";
    if (form.caption != want) std::abort();
    if (params.size() > 2 && params[2] == "/d" && !dest.empty()) std::abort();
    if (form.Text(Field::Days).find_first_of("+-") != std::string::npos) std::abort();
    // The window shows what the command line read.
    if (cl.fields.copyOnly != copyOnly || cl.fields.olderThan != older) std::abort();
    // Text other than a known switch in a switch place (place 5 and on), a flag given a value,
    // a value a switch cannot take, or a value switch given twice (for /max:, twice of one kind:
    // a count or share, or a size) runs nothing. So do a record asked for beside a preview,
    // /rmdirs beside /copy, two goals of space, and free space sought with a trash. Whether a pattern is one is the matcher's to
    // say: with one, nothing is asserted.
    bool refused = false, list = false, log = false, patterns = false, copy = false, rmdirs = false, trash = false;
    std::map<std::string, int> given;  // value switches, by name and kind
    for (size_t i = kFirstSwitch; i < params.size(); ++i) {
        const std::string& p = params[i];
        if (p.empty()) continue;
        const size_t colon = p.find(':');
        const std::string name = LowerCase(p.substr(0, colon)), value = colon == std::string::npos ? "" : p.substr(colon + 1);
        const bool flag = colon == std::string::npos;
        list = list || (flag && name == "/list");
        log = log || (flag && name == "/log");
        copy = copy || (flag && name == "/copy");
        rmdirs = rmdirs || (flag && name == "/rmdirs");
        trash = trash || (flag && name == "/trash");
        // /trash goes with any run; /run: only with /undo:, which this is not.
        if (flag && (name == "/auto" || name == "/copy" || name == "/list" || name == "/log" || name == "/xdev" ||
                     name == "/rmdirs" || name == "/trash"))
            continue;
        if (!flag && (name == "/exclude" || name == "/include")) {
            patterns = true;
            continue;
        }
        if (flag) {
            refused = true;
            continue;
        }
        std::string kind = name;
        bool ok = false;
        if (name == "/time") {
            const std::string v = LowerCase(value);
            ok = v == "modified" || v == "accessed" || v == "changed" || v == "created" || v == "m" || v == "a" ||
                 v == "c" || v == "b";
        } else if (name == "/depth") {
            ok = Digits(value);
        } else if (name == "/keep" || name == "/keep-daily" || name == "/keep-weekly" || name == "/keep-monthly" ||
                   name == "/keep-yearly") {
            ok = Digits(value) && value.find_first_not_of('0') != std::string::npos;
        } else if (name == "/threads") {
            ok = Digits(value) && std::stoi(value) >= 1 && std::stoi(value) <= 64;
        } else if (name == "/minsize" || name == "/maxsize" || name == "/quota") {
            ok = Size(value);
        } else if (name == "/free") {
            ok = Size(value) || Share(value);
        } else if (name == "/max") {
            const bool unit = !value.empty() && value.find_first_of("bBkKmMgGtT") != std::string::npos &&
                              value.find_first_of("0123456789") == 0;
            if (unit) kind += " size";
            ok = unit ? Size(value) : Digits(value) || Share(value);
        }
        if (!ok || ++given[kind] > 1) refused = true;
    }
    refused = refused || (list && log) || (rmdirs && copy) || (given.count("/quota") && given.count("/free")) ||
              (trash && given.count("/free"));
    if (!patterns && refused && (cl.errors.empty() || form.logic.AutoRun())) std::abort();
    // Editing afterwards keeps the caption rule.
    form.SetText(Field::Dest, "");
    if (form.caption != "&Delete" || form.Checked(Toggle::CopyOnly)) std::abort();
    return 0;
}
