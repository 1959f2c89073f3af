// The command-line reading on arbitrary parameters: the fields it fills must always form a
// state the window can show. NUL bytes split the input into parameters 1, 2, 3, ...
// Nothing here runs a sweep (no activation): that would act on whatever paths the fuzzer makes up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormLogic.h"
#include "QvStringManip.h"

namespace {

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
    // a value a switch cannot take, or a value switch given twice runs nothing. So is a record
    // asked for beside a preview. Whether a pattern is one is the matcher's to say: with one,
    // nothing is asserted.
    bool refused = false, list = false, log = false, patterns = false;
    int times = 0, depths = 0;
    for (size_t i = kFirstSwitch; i < params.size(); ++i) {
        const std::string& p = params[i];
        if (p.empty()) continue;
        const size_t colon = p.find(':');
        const std::string name = LowerCase(p.substr(0, colon)), value = colon == std::string::npos ? "" : p.substr(colon + 1);
        const bool flag = colon == std::string::npos;
        list = list || (flag && name == "/list");
        log = log || (flag && name == "/log");
        // /trash goes with any run; /run: only with /undo:, which this is not.
        if (flag && (name == "/auto" || name == "/copy" || name == "/list" || name == "/log" || name == "/xdev" ||
                     name == "/trash"))
            continue;
        if (!flag && (name == "/exclude" || name == "/include")) {
            patterns = true;
            continue;
        }
        if (!flag && name == "/time") {
            const std::string v = LowerCase(value);
            ++times;
            if (v == "modified" || v == "accessed" || v == "changed" || v == "created" || v == "m" || v == "a" ||
                v == "c" || v == "b")
                continue;
        }
        if (!flag && name == "/depth") {
            ++depths;
            if (!value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos) continue;
        }
        refused = true;
    }
    refused = refused || (list && log) || times > 1 || depths > 1;
    if (!patterns && refused && (cl.errors.empty() || form.logic.AutoRun())) std::abort();
    // Editing afterwards keeps the caption rule.
    form.SetText(Field::Dest, "");
    if (form.caption != "&Delete" || form.Checked(Toggle::CopyOnly)) std::abort();
    return 0;
}
