// The window while its PRYL is away, where ports are announced and where they are not (the same
// cases run in both suites): it tries on a back-off whatever the system announces, each try short,
// and what the user does meanwhile sends nothing and is never lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "reconnect_fixture.h"

namespace window_test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

const Request Identity{1, 0, 0};

long Count(const sim::Simulator& device, const Request& request) {
  return std::ranges::count(device.Requests(), request);
}

// A PRYL that stopped answering while plugged in, on the port the list names, comes back by
// itself: no notice says so, the back-off's tries find it.
TEST_F(Reconnecting, SilentPrylAnsweringAgainIsTakenBackByABackOffTry) {
  CommandFailsOnASilentPryl();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(*first_, Identity) >= 3; }, 3000)) << "the tries were not repeated";
  EXPECT_TRUE(Form1->Showing());

  first_->SetFaults({});
  ASSERT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
  EXPECT_THAT(Lines(), Not(Contains(std::wstring(UnpluggedLine))));
  first_->ClearRequests();
  UserClickChannel(6);
  EXPECT_EQ(LastLine(), L"Operation successful");
  EXPECT_EQ(first_->Requests(), (std::vector<Request>{{9, 0, 1, 5}}));
}

// After a reconnect the window watches the new port again: a second unplug is seen as the first.
TEST_F(Reconnecting, UnpluggedTwiceIsSeenTwice) {
  for (int round = 1; round <= 2; ++round) {
    sim::Simulator& unplugged = plugged_.empty() ? *first_ : *plugged_.back();
    Unplug(unplugged);
    PlugIn({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(Lines(), ReconnectedLine) == round; }, 3000))
        << "round " << round << ": " << text::ToUtf8(LastLine());
  }
  EXPECT_EQ(std::ranges::count(Lines(), UnpluggedLine), 2);
  UserClickChannel(1);
  EXPECT_EQ(LastLine(), L"Operation successful");
}

// Tries that fail in three places: the device identifies and then stops answering (the device
// object exists then), or the list cannot be read. The window keeps waiting, a close still works
// and is clean, and the PRYL is taken back once it answers.
struct FailingTry {
  const char* name;
  void (*make_fail)(sim::Simulator& device);
  Request last_asked;  // the request that shows a try got as far as it goes; none for the list
};

void PrintTo(const FailingTry& c, std::ostream* os) { *os << c.name; }

class TryFails : public Reconnecting, public ::testing::WithParamInterface<FailingTry> {};

TEST_P(TryFails, TheWindowKeepsWaitingAndClosesCleanly) {
  CommandFailsOnASilentPryl();
  first_->ClearRequests();
  GetParam().make_fail(*first_);
  if (GetParam().last_asked.empty())
    QTest::qWait(200);
  else
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(*first_, GetParam().last_asked) >= 2; }, 3000)) << "no second try";
  EXPECT_THAT(Lines(), Not(Contains(std::wstring(ReconnectedLine))));
  UserClickChannel(4);
  EXPECT_EQ(LastLine(), WaitingLine);
  EXPECT_THAT(recorded_message_box::Shown(), IsEmpty());
  EXPECT_THAT(error_boxes_, IsEmpty());
  Form1->Close();
  EXPECT_FALSE(Form1->Showing());
  EXPECT_THAT(recorded_message_box::Shown(), IsEmpty()) << "the close lost the device object";
}

TEST_P(TryFails, ThenThePrylIsTakenBack) {
  CommandFailsOnASilentPryl();
  GetParam().make_fail(*first_);
  QTest::qWait(100);
  simulated::ListDevice(*first_);
  first_->SetFaults({});
  EXPECT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TryFails,
    ::testing::Values(FailingTry{"SilentAfterIdentifying", [](sim::Simulator& device) {
                                   device.SetFaults({.silent_command = CommGetBLFirmwareVersion});
                                 }, Request{3, 0, 0}},
                      FailingTry{"ListUnreadable", [](sim::Simulator& device) {
                                   // Answering again, but the list cannot be read: nothing is asked.
                                   device.SetFaults({});
                                   memory_store::Table().Set(RegPathEnumUsbser, L"Count",
                                                             registry::Unreadable{"Zugriff verweigert"});
                                 }, Request{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Something the user does while a try waits on a silent PRYL, or an error a handler raises there
// after a close was asked for.
struct DuringTry {
  const char* name;
  void (*act)();
  bool closes;
  std::vector<QString> error_boxes;
};

void PrintTo(const DuringTry& c, std::ostream* os) { *os << c.name; }

class ActionDuringTry : public Reconnecting, public ::testing::WithParamInterface<DuringTry> {};

TEST_P(ActionDuringTry, SendsNothingAndACloseComesAfterTheTry) {
  CommandFailsOnASilentPryl();
  first_->ClearRequests();
  std::wstring line_then;
  bool acted = false, showing_then = false, trying_then = false;
  // The next wait is the first try's, after its silent read.
  recorded_waits::DuringNextWait([&] {
    acted = true;
    trying_then = ExchangeInProgress();
    showing_then = Form1->Showing();
    GetParam().act();
    line_then = LastLine();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return acted && (!GetParam().closes || !Form1->Showing()); }, 5000));
  EXPECT_TRUE(trying_then);
  EXPECT_TRUE(showing_then);
  std::size_t asked_then = first_->Requests().size();
  if (GetParam().closes) {
    EXPECT_FALSE(Form1->Showing());
    QTest::qWait(100);
    EXPECT_EQ(first_->Requests().size(), asked_then) << "a try after the close";
    EXPECT_THAT(recorded_message_box::Shown(), IsEmpty());
  } else {
    EXPECT_EQ(line_then, WaitingLine);
    first_->SetFaults({});
    ASSERT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
    for (const Request& request : first_->Requests()) EXPECT_NE(request[0], CommSetMUXAddress) << "the click was sent";
  }
  EXPECT_EQ(error_boxes_, GetParam().error_boxes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ActionDuringTry,
                         ::testing::Values(DuringTry{"Click", [] { UserClickChannel(4); }, false, {}},
                                           DuringTry{"Close", [] { Form1->Close(); }, true, {}},
                                           DuringTry{"CloseThenTheHandlerRaises", [] {
                                                       Form1->Close();
                                                       throw std::runtime_error("the handler failed");
                                                     }, true, {QStringLiteral("the handler failed")}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
