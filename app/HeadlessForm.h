// The window's fields without a window, for runs where there is no display at all (cron,
// systemd timers, ssh, CI). The rules are the same FormLogic the Qt window follows; only no
// toolkit is started, so an unattended sweep costs no more than its file work: no libraries
// to load, no fonts, nothing painted for nobody.
#pragma once

#include <string>
#include <vector>

#include "FormLogic.h"

class HeadlessForm : public FormPort {
public:
    // Fills the fields from the command line, as the window's creation does.
    explicit HeadlessForm(const std::vector<std::string>& params);
    // The activation an unattended run starts from; returns the program's exit status.
    ExitStatus Run();

    std::string Text(Field f) const override { return fields_[static_cast<int>(f)]; }
    void SetText(Field f, const std::string& text) override;
    bool Checked(Toggle t) const override;
    void SetChecked(Toggle t, bool on) override;
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    const std::string& Caption() const { return caption_; }
    const FormLogic& Logic() const { return logic_; }
    void FocusDays() override {}
    // The rules show no box when no one can see it; should one come, it goes to standard error
    // and is answered No, which never starts anything.
    Answer ShowBox(BoxKind kind, const std::string& text, const std::string& title) override;
    void CloseForm() override {}

    void RepaintWindow() override {}
    void FlipBusy() override {}
    void ProcessMessages() override {}

private:
    FormLogic logic_{*this, true};
    std::string fields_[4];
    bool olderThan_ = false, newerThan_ = false, copyOnly_ = false;
    std::string caption_;
};
