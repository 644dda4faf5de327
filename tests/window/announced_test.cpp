// The window where the system announces ports coming and going (udev's monitor, here announced
// by the test itself): it looks for its PRYL only when told, and an announced removal of its
// port is an unplug even when the port itself says nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "simulated/announced_port_events.h"
#include "reconnect_fixture.h"

namespace window_test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

TEST_F(Reconnecting, RemovalOfAnotherPortChangesNothing) {
  announced::Announce(false, L"ttyACM7");
  QTest::qWait(200);
  EXPECT_TRUE(PrylDevice->PortOpen());
  EXPECT_THAT(Lines(), Not(Contains(std::wstring(UnpluggedLine))));
}

TEST_F(Reconnecting, AnnouncedRemovalThenOnlyAnAnnouncedArrivalBringsItBack) {
  announced::Announce(false, PrylDevice->COMPort());
  ASSERT_TRUE(WaitForLine(UnpluggedLine, 1000)) << text::ToUtf8(LastLine());
  EXPECT_FALSE(PrylDevice->PortOpen());

  sim::Simulator& back = PlugIn({});
  QTest::qWait(2500);
  EXPECT_THAT(back.Requests(), IsEmpty()) << "the window polled although ports are announced";

  announced::Announce(true, Wide(back.PortName()));
  EXPECT_TRUE(WaitForLine(ReconnectedLine, 1000)) << text::ToUtf8(LastLine());
  UserClickChannel(7);
  EXPECT_EQ(LastLine(), L"Operation successful");
}

// The PRYL goes and comes back while a click's command waits between two reads: the command
// fails, and the arrival told meanwhile is acted on once it has ended.
TEST_F(Reconnecting, ArrivalDuringAFailingCommandIsTakenUpAfterIt) {
  ScopedOverride<std::int32_t> short_budget(USB_TIMEOUT_100ms, 2);  // two silent reads, the wait, a third read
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

}  // namespace
}  // namespace window_test
