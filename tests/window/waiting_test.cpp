// What the user does while the PRYL is away, where ports are announced and where they are not
// (the same cases run in both suites): a click sends nothing and gets the waiting line, a close
// during a try comes after it, and nothing is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <stdexcept>
#include <string_view>

#include "reconnect_fixture.h"

namespace window_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WhileAway : public ReconnectFixture {};

// The PRYL stops answering and leaves the list: clicks send nothing until it is listed again,
// and then the window takes it up again on its own.
TEST_F(WhileAway, ClicksSendNothingAndShowTheWaitingLineUntilThePrylIsBack) {
  simulated::ListDevices({});
  CommandFailsOnASilentPryl();
  EXPECT_FALSE(PrylDevice->PortOpen());
  EXPECT_THAT(Selected(), IsEmpty());

  first_->ClearRequests();
  UserClickChannel(5);
  EXPECT_EQ(LastLine(), WaitingLine);
  UserClickDisable();
  EXPECT_EQ(LastLine(), WaitingLine);
  QTest::qWait(200);
  EXPECT_THAT(first_->Requests(), IsEmpty()) << "sent while waiting";

  first_->SetFaults({});
  simulated::ListDevice(*first_);
  ASSERT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
  UserClickChannel(5);
  EXPECT_EQ(LastLine(), L"Operation successful");
  EXPECT_EQ(first_->Requests().back(), (Request{9, 0, 1, 4}));
  EXPECT_THAT(Selected(), ElementsAre(5));

  Form1->Close();
  EXPECT_FALSE(Form1->Showing());
  EXPECT_THAT(recorded_message_box::Shown(), IsEmpty());
}

// Something the user does while a try waits on a silent PRYL, or an error a handler raises there
// after a close was asked for.
struct DuringTry {
  const char* name;
  void (*act)();
  bool closes;
  std::vector<QString> error_boxes;
};

void PrintTo(const DuringTry& c, std::ostream* os) { *os << c.name; }

class ActionDuringTry : public ReconnectFixture, public ::testing::WithParamInterface<DuringTry> {};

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
