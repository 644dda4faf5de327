#pragma once
// A window connected at start to a simulated PRYL that can be unplugged, and PRYLs plugged in
// afterwards, each a new simulator on a new port, as a replugged device gets.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <atomic>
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
#include "simulated/device_list.h"
#include "simulator/pryl_simulator.h"
#include "support/scoped_override.h"
#include "window/Unit1.h"
#include "window_fixture.h"

namespace window_test {

inline constexpr std::wstring_view UnpluggedLine = L"The PRYL was unplugged; waiting for it to come back.";
inline constexpr std::wstring_view ReconnectedLine = L"Reconnected to PRYL.";
inline constexpr std::wstring_view WaitingLine = L"The PRYL is not connected; waiting for it to come back.";
inline constexpr std::wstring_view BusyLine = L"The previous command is still running; this click was ignored.";
// Later than one read's total timeout (2620 ms): the exchange waits, handling events.
inline constexpr std::uint32_t ReplyAfterOneReadTimedOut = 3000;

inline std::wstring Wide(std::string_view text) { return text::WidenAscii(text); }

inline bool WaitForLine(std::wstring_view line, int timeout_ms) {
  return QTest::qWaitFor([&] { return std::ranges::count(Lines(), line) > 0; }, timeout_ms);
}

class Reconnecting : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application.Initialize();
    recorded_message_box::Clear();
    first_ = std::make_unique<sim::Simulator>();
    simulated::ListDevice(*first_);
    ui::Application.CreateForm(Form1);
    ASSERT_NE(PrylDevice, nullptr) << "no PRYL found on " << first_->PortPath();
  }

  void TearDown() override { EndWindow(); }

  // The PRYL leaves the list and its port hangs up, as an unplugged one does.
  void Unplug() {
    simulated::ListDevices({});
    first_->SetFaults({.hang_up_after = 0});
    ASSERT_TRUE(WaitForLine(UnpluggedLine, 3000)) << text::ToUtf8(LastLine());
  }

  // A device plugged in on a new port, listed under listed_serial (its own serial by default);
  // the first reply comes first_reply_ms late.
  sim::Simulator& PlugIn(sim::Options options, std::optional<std::string> listed_serial = std::nullopt,
                         std::uint32_t first_reply_ms = 0) {
    auto slow = std::make_shared<std::atomic<sim::Simulator*>>(nullptr);
    if (first_reply_ms)
      options.on_request = [slow](const std::vector<std::uint8_t>&) {
        if (sim::Simulator* device = slow->exchange(nullptr)) device->SetFaults({});
      };
    std::string serial = listed_serial.value_or(options.serial);
    plugged_.push_back(std::make_unique<sim::Simulator>(std::move(options)));
    sim::Simulator& device = *plugged_.back();
    if (first_reply_ms) {
      device.SetFaults({.delay_ms = first_reply_ms});
      slow->store(&device);
    }
    simulated::ListDevices({{serial, device.PortName()}});
    return device;
  }

  std::unique_ptr<sim::Simulator> first_;
  std::vector<std::unique_ptr<sim::Simulator>> plugged_;
};

}  // namespace window_test
