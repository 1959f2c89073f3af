/*
 * Keeps the form's four texts and three toggles in plain members and passes the same notices the
 * window's controls would raise on to FormLogic: a changed destination text and a flipped
 * copy-only toggle. Run activates the logic only when creation has not already finished it, then
 * returns its status.
 */
#include "HeadlessForm.h"

HeadlessForm::HeadlessForm(const std::vector<std::string>& params) { logic_.FormCreate(params); }

ExitStatus HeadlessForm::Run() {
    if (!logic_.Finished()) logic_.FormActivate();
    return logic_.Status();
}

void HeadlessForm::SetText(Field f, const std::string& text) {
    std::string& field = fields_[static_cast<int>(f)];
    // Setting the same text again raises no DestEditChange.
    if (field == text) return;
    field = text;
    if (f == Field::Dest) logic_.DestEditChange();
}

bool HeadlessForm::Checked(Toggle t) const {
    return t == Toggle::OlderThan ? olderThan_ : t == Toggle::NewerThan ? newerThan_ : copyOnly_;
}

void HeadlessForm::SetChecked(Toggle t, bool on) {
    if (t == Toggle::CopyOnly) {
        if (copyOnly_ == on) return;
        copyOnly_ = on;
        logic_.copyonlycheckClick();
        return;
    }
    // The two directions form one group: checking one unchecks the other.
    if (!on) {
        (t == Toggle::OlderThan ? olderThan_ : newerThan_) = false;
        return;
    }
    // Checking one direction clears the other: checking NewerThan leaves olderThan_ false and
    // newerThan_ true.
    olderThan_ = t == Toggle::OlderThan;
    newerThan_ = !olderThan_;
}

Answer HeadlessForm::ShowBox(BoxKind, const std::string& text, const std::string&) {
    WriteError(text);
    return Answer::No;
}
