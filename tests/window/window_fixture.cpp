/*
 * Reads and drives the one window that the global Form1 points to. Lines and Selected ask the
 * toolkit's controls directly, so Form1 must exist before they are called, while the click helpers
 * look up the Qt widget by its text and send it a mouse event. EndWindow clears the form and
 * device globals, so the next test starts without them.
 */
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/exit_routines.h"
#include "platform/memory/memory_store.h"
#include "platform/serial_port.h"
#include "platform/ui.h"
#include "window/Unit1.h"

namespace window_test {

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == QStringLiteral("Velthar Technologies PRYL Controller App Version 1.0")) return widget;
  return nullptr;
}

std::vector<std::wstring> Lines() { return Form1->Memo1->Lines(); }

std::wstring LastLine() {
  auto lines = Lines();
  return lines.empty() ? std::wstring() : lines.back();
}

std::vector<int> Selected() {
  std::vector<int> selected;
  auto buttons = Form1->ChannelButtons();
  // Channels count from 1 and the buttons from 0: if only buttons[2] is checked, the result is
  // {3}.
  for (int channel = 1; channel <= 8; ++channel)
    if (buttons[channel - 1]->Checked()) selected.push_back(channel);
  return selected;
}

void EndWindow() {
  // PrylDevice is null when no PRYL was found; otherwise its port closes before the form and the
  // device go.
  if (PrylDevice) PrylDevice->ClosePort();
  ui::Application.DestroyMainForm();
  Form1 = nullptr;
  PrylDevice.reset();
  myPrylDevice = nullptr;
  memory_store::Table().Clear();
}

void ShortenReads(std::uint32_t total_ms) {
  // With a read multiplier of 0 the limit doesn't grow with the bytes requested: 100 means 100 ms
  // for any length.
  ASSERT_TRUE(serial::SetTimeouts(PrylDevice->DeviceHandle(), {.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 0,
                                                               .ReadTotalTimeoutConstant = total_ms,
                                                               .WriteTotalTimeoutMultiplier = 5,
                                                               .WriteTotalTimeoutConstant = 1}));
}

void UserClickChannel(int channel) {
  // The match is exact, so the three leading spaces are needed.
  auto* button = ChildWithText<QRadioButton>(QStringLiteral("   Channel %1").arg(channel));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

void UserClickDisable() {
  auto* button = ChildWithText<QPushButton>(QStringLiteral("Disable all Channels"));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

namespace {

// The toolkit ends as the program's does, through the exit routines, before static destruction.
class ToolkitEnd : public ::testing::Environment {
 public:
  void TearDown() override { exit_routines::RunAll(); }
};
// This initializer registers the environment before main runs.
const auto* const toolkit_end = ::testing::AddGlobalTestEnvironment(new ToolkitEnd);  // gtest owns it

}  // namespace

}  // namespace window_test
