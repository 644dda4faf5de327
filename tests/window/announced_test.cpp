// The window where the system announces ports coming and going (udev's monitor, here announced
// by the test itself): an arrival makes it look for its PRYL at once, and an announced removal of
// its port is an unplug even when the port itself says nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/announced/announce.h"
#include "reconnect_fixture.h"

namespace window_test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

class Announced : public ReconnectFixture {};

TEST_F(Announced, RemovalOfAnotherPortChangesNothing) {
  announced::Announce(false, L"ttyACM7");
  QTest::qWait(200);
  EXPECT_TRUE(PrylDevice->PortOpen());
  EXPECT_THAT(Lines(), Not(Contains(std::wstring(UnpluggedLine))));
}

// A window whose back-off waits a minute: only an arrival makes it try soon.
class AnnouncedWithSlowBackOff : public ReconnectFixture {
 protected:
  AnnouncedWithSlowBackOff() { tries_ = {60000, 60000}; }
};

// An arrival tries at once, long before the back-off's next try.
TEST_F(AnnouncedWithSlowBackOff, RemovalThenAnArrivalTriesAtOnce) {
  announced::Announce(false, PrylDevice->COMPort());
  ASSERT_TRUE(WaitForLine(UnpluggedLine, 1000)) << text::ToUtf8(LastLine());
  EXPECT_FALSE(PrylDevice->PortOpen());

  sim::Simulator& back = PlugIn({});
  QTest::qWait(200);
  EXPECT_THAT(back.Requests(), IsEmpty()) << "tried before the back-off's time";

  announced::Announce(true, Wide(back.PortName()));
  EXPECT_TRUE(WaitForLine(ReconnectedLine, 1000)) << text::ToUtf8(LastLine());
  UserClickChannel(7);
  EXPECT_EQ(LastLine(), L"Operation successful");
}

// The PRYL goes and comes back while a click's command waits between two reads: the command
// fails, and the arrival told meanwhile is acted on once it has ended.
TEST_F(Announced, ArrivalDuringAFailingCommandIsTakenUpAfterIt) {
  ScopedOverride<std::int32_t> short_budget(USB_TIMEOUT_100ms, 2);  // two silent reads, the wait, a third read
  ShortenReads(50);
  first_->SetFaults({.silent_command = 9});
  bool handled = false;
  QTimer::singleShot(0, [&] {
    handled = true;
    first_->SetFaults({.hang_up_after = 0});
    sim::Simulator& back = PlugIn({});
    announced::Announce(false, PrylDevice->COMPort());
    announced::Announce(true, Wide(back.PortName()));
  });
  UserClickChannel(2);
  ASSERT_TRUE(handled) << "the command handled no window event";
  EXPECT_EQ(LastLine(), L"Reading the PRYL's reply failed; the port is closed.");
  EXPECT_FALSE(PrylDevice->PortOpen());
  EXPECT_TRUE(WaitForLine(ReconnectedLine, 1000)) << text::ToUtf8(LastLine());
  EXPECT_THAT(Lines(), Not(Contains(std::wstring(UnpluggedLine)))) << "the failed command told already";
}

// A removal told while the start's discovery waits for a late reply is acted on once the window
// has connected. The reply comes after one of the start's reads has timed out (2620 ms), which is
// the point: the start waits with the program's own timeouts.
TEST(StartingWindow, ARemovalToldDuringTheStartsDiscoveryIsNotLost) {
  ui::Application.Initialize();
  recorded_message_box::Clear();
  recorded_waits::Reset();
  auto late = std::make_shared<std::atomic<sim::Simulator*>>(nullptr);
  sim::Options options;
  options.on_request = [late](const std::vector<std::uint8_t>&) {
    if (sim::Simulator* device = late->exchange(nullptr)) device->SetFaults({});
  };
  sim::Simulator device(options);
  device.SetFaults({.delay_ms = 2700});
  late->store(&device);
  simulated::ListDevice(device);
  recorded_waits::DuringNextWait([&] { announced::Announce(false, Wide(device.PortName())); });
  ui::Application.CreateForm(Form1);
  ASSERT_NE(PrylDevice, nullptr);
  EXPECT_TRUE(WaitForLine(UnpluggedLine, 1000)) << text::ToUtf8(LastLine());
  EXPECT_FALSE(PrylDevice->PortOpen());
  EndWindow();
}

}  // namespace
}  // namespace window_test
