// Helpers for tests on the real window, on Qt's offscreen platform.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "testnewkolvex.h"

// Tests run in a QApplication on the offscreen platform, with a guard that ends a hung test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window as the program creates it; params exclude the program's own name.
    static std::unique_ptr<TForm1> Make(std::vector<std::string> params);
};

// Lets Qt work until cond holds; false if it never does (a generous limit keeps a broken
// build from hanging, it is not a measure of speed).
bool WaitFor(const std::function<bool()>& cond);

// How a test answers the boxes the program shows, one reply per box, in order.
enum class Reply {
    Ok,
    Yes,
    No,
    TryEscapeThenNo,  // presses Esc and the close box first, and notes whether the box stayed
};

struct SeenBox {
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool survivedEscape = false;
    bool survivedClose = false;
};

// Watches for the application's modal message box and answers it as the script says; a box
// beyond the script is noted and answered No (or its only button), so an unexpected box fails
// a test instead of hanging it.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::vector<Reply> replies = {});
    std::vector<SeenBox> seen;
    std::vector<std::string> Titles() const;

private:
    void Tick();

    std::vector<Reply> replies_;
    QTimer timer_;
    QPointer<QMessageBox> current_;
    int stage_ = 0;
};
