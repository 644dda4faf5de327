// The window where nothing announces ports (Wine, and serial drivers that send no notice): while
// it waits it looks at the device list, and tries as soon as the list holds its PRYL; the back-off
// paces only tries on a PRYL that is listed but does not answer.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>

#include "reconnect_fixture.h"

namespace window_test {
namespace {

// A back-off that would keep the window from trying for a minute.
class PolledWithSlowBackOff : public ReconnectFixture {
 protected:
  PolledWithSlowBackOff() { tries_ = {60000, 60000}; }
};

// What a look does comes within a few looks; the limit is a safety net for a busy machine, still
// far short of the back-off's minute, which would otherwise pass for a look.
constexpr int LookLimitMs = 10000;

TEST_F(PolledWithSlowBackOff, APrylListedAgainIsTriedAtOnce) {
  Unplug();
  PlugIn({});
  EXPECT_TRUE(WaitForLine(ReconnectedLine, LookLimitMs)) << text::ToUtf8(LastLine());
  UserClickChannel(5);
  EXPECT_EQ(LastLine(), L"Operation successful");
}

// Listed but silent: tried once when the list shows it, then left to the back-off however many
// looks see it; listed on another port, it is tried at once again.
TEST_F(PolledWithSlowBackOff, AListedSilentPrylIsNotTriedAtEachLook) {
  const Request identity{1, 0, 0};
  Unplug();
  sim::Simulator& silent = PlugIn({});
  silent.SetFaults({.silent_after = 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.Requests().empty(); }, LookLimitMs)) << "not tried once listed";
  QTest::qWait(10 * ShortLook);
  EXPECT_EQ(std::ranges::count(silent.Requests(), identity), 1);

  sim::Simulator& answering = PlugIn({});
  EXPECT_TRUE(WaitForLine(ReconnectedLine, LookLimitMs)) << text::ToUtf8(LastLine());
  EXPECT_EQ(PrylDevice->COMPort(), Wide(answering.PortName()));
}

}  // namespace
}  // namespace window_test
