/*
 * Fills the window's fields from the command line, keeps Button1's caption in step with Dest and
 * "COPY only", and runs a sweep on Button1 or, under autoRun, on the first activation. Each field
 * is set through the port, which raises DestEditChange and copyonlycheckClick, so CaptionRule runs
 * as if the user had typed. Button1Click turns the fields into a request, may ask for
 * confirmation, and Run hands it to the engine. sweeping_ counts sweeps in progress, so a close
 * asked for during one waits in closePending_ until the last sweep ends.
 */
#include "FormLogic.h"

#include "QvFileManip.h"
#include "QvStringManip.h"
#include "os.h"

namespace {

const std::string kDelete = "&Delete";
const std::string kMove = "&Move";
const std::string kCopy = "&Copy";

}  // namespace

void FormPort::WriteError(const std::string& text) { os::WriteStream(os::Stream::Error, PlainLines(text)); }

std::string ParameterErrorText(const std::vector<std::string>& errors) {
    std::string text = "Parameter Error!\r\n";
    // Each error follows its own "\r\n", so {"a", "b"} gives "Parameter Error!\r\n\r\na\r\nb": the
    // heading, a blank line, then one error per line.
    for (const std::string& e : errors) text += "\r\n" + e;
    return text;
}

void FormLogic::FormCreate(const std::vector<std::string>& given) { FormCreate(ReadParameters(given)); }

void FormLogic::FormCreate(const Parameters& read) {
    const CommandLine cl = ReadCommandLine(read);
    const JobFields& f = cl.fields;
    // The fields are set one by one, as the user would type them, so that each raises the
    // events it raises there.
    port_.SetText(Field::Source, f.source);
    port_.SetText(Field::Dest, f.dest);
    port_.SetChecked(f.olderThan ? Toggle::OlderThan : Toggle::NewerThan, true);
    port_.SetText(Field::Days, f.days);
    port_.SetText(Field::FileType, f.extensions);
    // Clearing first makes a true copyOnly below a real change, so the port raises
    // copyonlycheckClick and CaptionRule runs; with a blank Dest, CaptionRule clears it again.
    port_.SetChecked(Toggle::CopyOnly, false);
    switches_ = cl.switches;
    record_ = cl.record;
    if (f.copyOnly) port_.SetChecked(Toggle::CopyOnly, true);
    // A scheduled job that asked for a run and got none must not look as if it worked.
    if (switches_.autoRun) status_ = ExitStatus::NeedsPerson;
    if (!cl.errors.empty()) {
        port_.ShowBox(BoxKind::ParameterError, ParameterErrorText(cl.errors), kParameterErrorTitle);
        // Without autoRun, FormActivate starts nothing, and the status stays NeedsPerson from the
        // line above.
        switches_.autoRun = false;
    }

    for (Field field : {Field::Source, Field::Dest}) {
        std::string folder = port_.Text(field);
        if (!folder.empty()) {
            NormaliseFolder(folder);
            // Writing the normalised folder back raises DestEditChange for Dest when the text
            // changed.
            port_.SetText(field, folder);
        }
    }
    if (port_.Text(Field::Dest).empty())
        port_.SetCaption(kDelete);
    else
        port_.SetCaption(port_.Checked(Toggle::CopyOnly) ? kCopy : kMove);
}

void FormLogic::CaptionRule() {
    // A Dest of only spaces counts as blank. Clearing CopyOnly here keeps "COPY only" from
    // standing without a destination.
    if (Trim(port_.Text(Field::Dest)).empty()) {
        port_.SetChecked(Toggle::CopyOnly, false);
        port_.SetCaption(kDelete);
    } else {
        port_.SetCaption(port_.Checked(Toggle::CopyOnly) ? kCopy : kMove);
    }
}

void FormLogic::DestEditChange() { CaptionRule(); }

void FormLogic::copyonlycheckClick() { CaptionRule(); }

void FormLogic::FormActivate() {
    // Only the first activation can start the unattended run.
    if (activated_) return;
    activated_ = true;
    if (switches_.autoRun) Button1Click();
}

void FormLogic::Button1Click() {
    JobFields fields;
    fields.source = port_.Text(Field::Source);
    fields.dest = port_.Text(Field::Dest);
    fields.days = port_.Text(Field::Days);
    fields.extensions = port_.Text(Field::FileType);
    fields.olderThan = port_.Checked(Toggle::OlderThan);
    fields.copyOnly = port_.Checked(Toggle::CopyOnly);
    RunRequest request;
    // A rejected request runs nothing and leaves the focus in the Days field.
    if (!MakeRequest(fields, switches_, record_, request)) {
        port_.FocusDays();
        return;
    }
    // The fields show the folders as the run takes them.
    if (!request.job.source.empty()) port_.SetText(Field::Source, request.job.source);
    if (!request.job.dest.empty()) port_.SetText(Field::Dest, request.job.dest);
    // Any answer but Yes cancels the run.
    if (request.confirm &&
        port_.ShowBox(BoxKind::Confirmation, AgeConfirmText(request.age), kConfirmTitle) != Answer::Yes)
        return;
    Run(request);
}

void FormLogic::Run(const RunRequest& request) {
    const SweepJob& job = request.job;
    // The count stays raised while the engine runs, so MayClose and Close called from its event
    // processing defer the close.
    ++sweeping_;
    port_.SweepStarting();
    const RunReport report = ::Run(job, port_, port_.Output());
    port_.SweepFinished();
    --sweeping_;

    if (switches_.autoRun) {
        for (const std::string& line : ReportLines(report, job)) port_.WriteError(line);
        // Of nested runs, the worst outcome counts.
        status_ = autoDone_ ? Worst(status_, report.status) : report.status;
        autoDone_ = true;
        // Inside an outer sweep this only marks the close as pending.
        Close();
        return;
    }
    const bool held = report.held != Held::No;
    std::string text = held ? report.note : ResultText(report.outcome);
    // Which folder, and why: the result text alone does not say.
    if (!held && report.outcome != SweepOutcome::OK) text += "\r\n\r\n" + ErrorLine(report);
    if (job.preview) {
        text += "\r\n\r\nPreview only: nothing was changed. " + Files(report.acted) + " would be acted on";
        const SweepTally& t = report.tally;
        if (t.left > 0) text += ", " + Files(t.left) + LeftWords(t.left, true);
        if (t.unreadable > 0) text += ", " + Unreadable(t.unreadable, true);
        text += report.written ? "; the list is on standard output." : "; the list could not be written.";
    }
    if (!held && !report.note.empty()) text += "\r\n\r\n" + report.note;
    if (job.record && !report.written) text += "\r\n\r\nThe record could not be written to standard output, so the run stopped there.";
    port_.ShowBox(BoxKind::Result, text, request.actionWord + " Results");
    // The held close happens after the result box, and only once no outer sweep remains.
    if (closePending_ && sweeping_ == 0) {
        closePending_ = false;
        Close();
    }
}

bool FormLogic::MayClose() {
    if (sweeping_ > 0) {
        closePending_ = true;
        return false;
    }
    return true;
}

void FormLogic::Close() {
    // finished_ makes repeated calls do nothing, so CloseForm is reached at most once.
    if (finished_) return;
    if (sweeping_ > 0) {
        closePending_ = true;
        return;
    }
    finished_ = true;
    port_.CloseForm();
}
