// The Qt message box backend, and what the user sees of an error a handler raises.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "platform/exit_routines.h"
#include "platform/message_box.h"
#include "platform/ui.h"

namespace {

// HandlerError inherits both suite hooks, so they run once around this fixture's own tests and
// again around that suite. Initialising comes before any form is built, since Qt widgets need an
// existing application.
class Toolkit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::Application.Initialize(); }
  static void TearDownTestSuite() { exit_routines::RunAll(); }
};

TEST_F(Toolkit, MessageBoxIsModalWithTheProgramsNameAndOneOkButton) {
  bool seen = false;
  QString title, text;
  int buttons = 0;
  bool modal = false;
  // ShowMessage blocks until its box is answered, so the check is queued first and runs in the
  // box's own event loop. It copies what it needs before the click, because the box may be gone
  // once ShowMessage returns.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = true;
    title = box->windowTitle();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    modal = box->isModal();
    box->button(QMessageBox::Ok)->click();
  });
  message_box::ShowMessage(L"Device could not be closed.");
  ASSERT_TRUE(seen) << "no modal message box";
  EXPECT_EQ(title, QStringLiteral("toolkit_tests"));
  EXPECT_EQ(text, QStringLiteral("Device could not be closed."));
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(modal);
}

// What a modal box showed before OK was pressed on it.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Presses OK on each modal box as it comes and notes what it showed.
std::vector<SeenBox> AnswerBoxesDuring(const std::function<void()>& action) {
  std::vector<SeenBox> seen;
  QTimer answerer;
  // The timer repeats because one action can raise several boxes in turn; each tick answers at
  // most one. It lives only as long as this call, so a box that appears after the action returns
  // is neither noted nor answered.
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.push_back({box->windowTitle(), box->text(), box->icon()});
    box->button(QMessageBox::Ok)->click();
  });
  answerer.start(10);
  action();
  return seen;
}

enum class Raises { RuntimeError, NonStandard };

struct HandlerCase {
  const char* name;
  Raises raises;
  QString shown;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class HandlerError : public Toolkit, public ::testing::WithParamInterface<HandlerCase> {
 protected:
  void Raise() {
    // Counted before the throw, so runs_ shows how often a handler was entered even though none
    // returns normally.
    ++runs_;
    // The non-ASCII letter shows whether the exception's text reaches the box undamaged.
    if (GetParam().raises == Raises::RuntimeError) throw std::runtime_error("Zugriff verweigert: Gerät belegt");
    // An int carries no message, so this case expects the general text instead.
    throw 42;
  }

  ui::Form form_{L"handler errors", 300, 200, {L"Tahoma", 11}};
  int runs_ = 0;
};

// The error box comes for each failure, and the window goes on: the same control fails again on
// the next click, a close handler that fails keeps the window, and a later close still works.
TEST_P(HandlerError, IsShownInAnErrorBoxAndTheWindowGoesOn) {
  auto* button = form_.Add<ui::Button>(ui::Bounds{10, 10, 120, 30}, L"Fails", ui::Font{L"Tahoma", 18}, 0);
  auto* radio = form_.Add<ui::RadioButton>(ui::Bounds{10, 60, 120, 18}, L"Fails too", ui::Font{L"Tahoma", 18}, 1);
  button->OnClick = [this] { Raise(); };
  radio->OnClick = [this] { Raise(); };
  bool fail_close = true;
  // fail_close is captured by reference, so clearing it later lets the same handler accept the
  // close.
  form_.OnClose = [&](ui::Form::CloseAction&) {
    if (fail_close) Raise();
  };
  QWidget* window = nullptr;
  // The form's Qt window is looked up by its title, which must therefore be unique among the
  // top-level widgets; with duplicates the last match would win.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == QStringLiteral("handler errors")) window = widget;
  ASSERT_NE(window, nullptr);
  window->show();

  auto seen = AnswerBoxesDuring([&] {
    QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton*>(), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QRadioButton*>(), Qt::LeftButton);
    form_.Close();
  });
  // Two button clicks, one radio click and one close make 4 runs, each with its own box.
  EXPECT_EQ(runs_, 4);
  ASSERT_EQ(seen.size(), 4u);
  for (const SeenBox& box : seen) {
    EXPECT_EQ(box.title, QStringLiteral("toolkit_tests"));
    EXPECT_EQ(box.text, GetParam().shown);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
  }
  EXPECT_TRUE(radio->Checked()) << "the selection the click made stays";
  EXPECT_TRUE(form_.Showing()) << "a close handler that failed keeps the window";

  fail_close = false;
  // Runs outside AnswerBoxesDuring, so an error box here would have nothing to press its OK.
  form_.Close();
  EXPECT_FALSE(form_.Showing());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandlerError,
    ::testing::Values(HandlerCase{"RuntimeError", Raises::RuntimeError, QStringLiteral("Zugriff verweigert: Gerät belegt")},
                      HandlerCase{"NonStandard", Raises::NonStandard, QStringLiteral("An unexpected error occurred.")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
