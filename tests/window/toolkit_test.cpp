// The Qt message box backend: what the user sees of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "platform/exit_routines.h"
#include "platform/message_box.h"
#include "platform/ui.h"

namespace {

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

}  // namespace
