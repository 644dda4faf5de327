#pragma once
// A window connected at start to a simulated PRYL that can be unplugged, and PRYLs plugged in
// afterwards, each a new simulator on a new port, as a replugged device gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "recorded_message_box.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"
#include "support/scoped_override.h"
#include "window/Unit1.h"
#include "window_fixture.h"
#include "support/recorded_waits.h"

namespace window_test {

inline constexpr std::wstring_view UnpluggedLine = L"The PRYL was unplugged; waiting for it to come back.";
inline constexpr std::wstring_view ReconnectedLine = L"Reconnected to PRYL.";
inline constexpr std::wstring_view WaitingLine = L"The PRYL is not connected; waiting for it to come back.";
inline constexpr std::wstring_view NoAnswerLine = L"The PRYL did not answer; the port is closed.";

inline std::wstring Wide(std::string_view text) { return text::WidenAscii(text); }

inline bool WaitForLine(std::wstring_view line, int timeout_ms) {
  return QTest::qWaitFor([&] { return std::ranges::count(Lines(), line) > 0; }, timeout_ms);
}

// Each file names its own fixture after it, for the behaviour it holds.
class ReconnectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application.Initialize();
    recorded_message_box::Clear();
    recorded_waits::Reset();
    first_ = std::make_unique<sim::Simulator>();
    simulated::ListDevice(*first_);
    ui::Application.CreateForm(Form1, tries_, ShortLook);
    ASSERT_NE(PrylDevice, nullptr) << "no PRYL found on " << first_->PortPath();
    // An error a handler raises shows in the toolkit's box: noted and answered.
    QObject::connect(&box_answerer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        error_boxes_.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
    box_answerer_.start(5);
  }

  void TearDown() override { EndWindow(); }

  // The PRYL leaves the list and its port hangs up, as an unplugged one does: the first one, or
  // the one plugged in since.
  void Unplug() { Unplug(*first_); }
  void Unplug(sim::Simulator& device) {
    auto unplugged = std::ranges::count(Lines(), UnpluggedLine);
    simulated::ListDevices({});
    device.SetFaults({.hang_up_after = 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(Lines(), UnpluggedLine) > unplugged; }, 3000))
        << text::ToUtf8(LastLine());
  }

  // The PRYL on its listed port stops answering, and a click's command fails on it quickly; the
  // window then waits for it with the PRYL still plugged in.
  void CommandFailsOnASilentPryl() {
    ShortenReads(50);
    first_->SetFaults({.silent_after = 0});
    UserClickChannel(2);
    ASSERT_EQ(LastLine(), NoAnswerLine);
  }

  // A device plugged in on a new port, listed under listed_serial (its own serial by default).
  sim::Simulator& PlugIn(sim::Options options, std::optional<std::string> listed_serial = std::nullopt) {
    std::string serial = listed_serial.value_or(options.serial);
    plugged_.push_back(std::make_unique<sim::Simulator>(std::move(options)));
    sim::Simulator& device = *plugged_.back();
    simulated::ListDevices({{serial, device.PortName()}});
    return device;
  }

  QTimer box_answerer_;
  std::vector<QString> error_boxes_;
  Backoff tries_ = ShortRetry;  // the window's, set before SetUp
  ScopedOverride<std::int32_t> short_budget_{USB_TIMEOUT_100ms, 2};  // a failing command's reads
  std::unique_ptr<sim::Simulator> first_;
  std::vector<std::unique_ptr<sim::Simulator>> plugged_;
};

}  // namespace window_test
