/*
 * Sets up the Qt test harness for the window tests. A global gtest environment creates one
 * QApplication on the offscreen platform before any test and destroys it after the last one. Each
 * WindowTest arms an alarm in SetUp and disarms it in TearDown. WaitFor pumps the event loop until
 * a condition holds or a deadline passes. BoxAnswerer polls every 10 ms for the active modal
 * QMessageBox, records each new box once in seen, and answers it from its reply list by index, so
 * it can only act while something is processing events, such as a box's own modal loop.
 */
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// The application lives for the whole test program and is taken down properly at its end, so
// that the libraries below Qt release what they hold.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform is read when QApplication is constructed, so the variable has to be set
        // before the next line.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc_ and argv_ are members because QApplication requires both to stay valid for its
        // whole lifetime.
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // 13 bytes hold the 12 characters plus the terminating null.
    char name_[13] = "window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registration happens during static initialisation, before main runs the tests; gtest takes
// ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

// A test still running after 120 seconds gets SIGALRM, whose default action ends the whole process
// instead of letting it hang.
void WindowTest::SetUp() { ::alarm(120); }

void WindowTest::TearDown() { ::alarm(0); }

std::unique_ptr<TForm1> WindowTest::Make(std::vector<std::string> params) {
    // Put in the slot a real command line gives the program name, so params[0] of the caller
    // becomes the form's first real parameter.
    params.insert(params.begin(), "kolvex");
    return std::make_unique<TForm1>(params);
}

bool WaitFor(const std::function<bool()>& cond) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is checked before any event is processed, so one that already holds returns
    // true at once.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

BoxAnswerer::BoxAnswerer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    // The timer fires only while events are being processed, which includes the nested loop of a
    // modal box.
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(10);
}

std::vector<std::string> BoxAnswerer::Titles() const {
    std::vector<std::string> out;
    for (const SeenBox& b : seen) out.push_back(b.title);
    return out;
}

void BoxAnswerer::Tick() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // A box is recorded only the first time it is seen; later ticks on the same box reuse its
    // entry and carry on its stage.
    if (box != current_) {
        current_ = box;
        stage_ = 0;
        SeenBox b;
        b.title = box->windowTitle().toStdString();
        b.text = box->text().toStdString();
        b.icon = box->icon();
        b.buttons = box->standardButtons();
        if (box->defaultButton()) b.defaultButton = box->standardButton(box->defaultButton());
        seen.push_back(b);
    }
    SeenBox& b = seen.back();
    // The reply is chosen by the box's position among all boxes seen, e.g. the third box uses
    // replies_[2].
    const size_t index = seen.size() - 1;
    // Past the script, the safe answer: No where there is one.
    const Reply reply = index < replies_.size() ? replies_[index] : Reply::No;
    auto press = [box](QMessageBox::StandardButton which) {
        QAbstractButton* button = box->button(which);
        // If the box lacks the requested button, its first button is pressed, e.g. a box with only
        // Ok that is answered No gets Ok.
        if (!button) button = box->buttons().value(0);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    switch (reply) {
    case Reply::Ok: press(QMessageBox::Ok); break;
    case Reply::Yes: press(QMessageBox::Yes); break;
    case Reply::No: press(QMessageBox::No); break;
    // If a step does close the box, the next tick returns early at the visibility check, so the
    // matching survived flag stays false.
    case Reply::TryEscapeThenNo:
        // One step per tick, so that a box that did close is seen to be gone.
        if (stage_ == 0) {
            QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(focus, Qt::Key_Escape);
        } else if (stage_ == 1) {
            b.survivedEscape = true;
            box->close();
        } else {
            b.survivedClose = true;
            press(QMessageBox::No);
        }
        ++stage_;
        break;
    }
}
