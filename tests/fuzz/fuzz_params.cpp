// The command-line reading on arbitrary parameters: the fields it fills must always form a
// state the window can show. NUL bytes split the input into parameters 1, 2, 3, ...
// Nothing here runs a sweep: that would act on whatever paths the fuzzer makes up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FormLogic.h"
#include "QvStringManip.h"

namespace {

class Port : public FormPort {
public:
    FormLogic* logic = nullptr;
    std::string fields[4];
    bool older = false, newer = false, copyOnly = false;
    std::string caption;

    std::string Text(Field f) const override { return fields[static_cast<int>(f)]; }
    void SetText(Field f, const std::string& t) override {
        if (fields[static_cast<int>(f)] == t) return;
        fields[static_cast<int>(f)] = t;
        if (f == Field::Dest) logic->DestEditChange();
    }
    bool Checked(Toggle t) const override {
        return t == Toggle::OlderThan ? older : t == Toggle::NewerThan ? newer : copyOnly;
    }
    void SetChecked(Toggle t, bool on) override {
        if (t == Toggle::CopyOnly) {
            if (copyOnly == on) return;
            copyOnly = on;
            logic->copyonlycheckClick();
        } else if (on) {
            older = t == Toggle::OlderThan;
            newer = !older;
        }
    }
    void SetCaption(const std::string& c) override { caption = c; }
    void FocusDays() override {}
    Answer ShowBox(BoxKind, const std::string&, const std::string&) override { return Answer::OK; }
    void CloseForm() override {}
    void WriteError(const std::string&) override {}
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

    for (bool headless : {false, true}) {
        Port port;
        FormLogic logic(port, headless);
        port.logic = &logic;
        logic.FormCreate(params);
        const std::string& dest = port.fields[static_cast<int>(Field::Dest)];
        const std::string& source = port.fields[static_cast<int>(Field::Source)];
        if (port.older == port.newer) std::abort();
        if (!source.empty() && source.back() != '/') std::abort();
        if (!dest.empty() && dest.back() != '/') std::abort();
        if (port.copyOnly && Trim(dest).empty()) std::abort();
        const std::string want = dest.empty() ? "&Delete" : port.copyOnly ? "&Copy" : "&Move";
        if (port.caption != want) std::abort();
        if (params.size() > 2 && params[2] == "/d" && !dest.empty()) std::abort();
        if (port.fields[static_cast<int>(Field::Days)].find_first_of("+-") != std::string::npos) std::abort();
        // Editing afterwards keeps the caption rule.
        port.SetText(Field::Dest, "");
        if (port.caption != "&Delete" || port.copyOnly) std::abort();
    }
    return 0;
}
