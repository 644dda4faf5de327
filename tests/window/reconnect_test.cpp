// How the window takes its PRYL back, where ports are announced and where they are not (the
// same cases run in both suites): its tries, on the back-off timer, on an announcement or on a look
// at the device list, find the PRYL, only that PRYL is taken, a failing try leaves it waiting, and
// the PRYL taken back is shown, watched and used as at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "platform/serial_port.h"
#include "platform/ui.h"
#include "recorded_message_box.h"
#include "reconnect_fixture.h"
#include "window/Unit1.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class TakingBack : public ReconnectFixture {};

// Several tries on the shortened back-off.
constexpr int SeveralTries = 300;

const Request Identity{1, 0, 0};

long Count(const sim::Simulator& device, const Request& request) {
  return std::ranges::count(device.Requests(), request);
}

TEST_F(TakingBack, HangUpWhileIdleThenTheSamePrylBack) {
  UserClickChannel(3);
  Unplug();
  QTest::qWait(300);
  EXPECT_EQ(std::ranges::count(Lines(), UnpluggedLine), 1);
  EXPECT_FALSE(PrylDevice->PortOpen());
  EXPECT_FALSE(PrylDevice->ClosePort()) << "the window left the port open";

  sim::Options changed;
  changed.bootloader_version = 0x13;
  changed.software_version = 0x21;
  changed.hardware_version = 0x11;
  sim::Simulator& back = PlugIn(changed);
  ASSERT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
  EXPECT_THAT(back.Requests(), ElementsAre(Request{1, 0, 0}, Request{2, 0, 0}, Request{11, 0, 0}, Request{3, 0, 0},
                                           Request{4, 0, 0}, Request{5, 0, 0}));
  EXPECT_EQ(Form1->Label_BL_Version->Caption(), L"V1.3");
  EXPECT_EQ(Form1->Label_SW_Version->Caption(), L"V2.1");
  EXPECT_EQ(Form1->Label_HW_Version->Caption(), L"V1.1");
  EXPECT_EQ(Form1->Label_SN->Caption(), L"PRYL000000001");
  EXPECT_THAT(Selected(), IsEmpty());
  EXPECT_EQ(myPrylDevice, PrylDevice.get());

  back.ClearRequests();
  UserClickChannel(3);
  EXPECT_EQ(LastLine(), L"Operation successful");
  EXPECT_THAT(back.Requests(), ElementsAre(Request{9, 0, 1, 2}));
  EXPECT_THAT(Selected(), ElementsAre(3));
}

// A PRYL that stopped answering while plugged in, on the port the list names, comes back by
// itself: no notice says so, the back-off's tries find it.
TEST_F(TakingBack, SilentPrylAnsweringAgainIsTakenBackByABackOffTry) {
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
TEST_F(TakingBack, UnpluggedTwiceIsSeenTwice) {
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

// What comes back first is not the PRYL the window connected to.
struct Impostor {
  const char* name;
  std::string listed_serial;  // the list's entry for the port
  sim::Options device;        // what answers on it
  bool identified;            // whether the window opened its port and asked who it is
};

void PrintTo(const Impostor& c, std::ostream* os) { *os << c.name; }

sim::Options WithSerial(std::string serial) {
  sim::Options options;
  options.serial = std::move(serial);
  return options;
}

sim::Options WithIdentity(std::string identity) {
  sim::Options options;
  options.identity = std::move(identity);
  return options;
}

class ImpostorFirst : public ReconnectFixture, public ::testing::WithParamInterface<Impostor> {};

TEST_P(ImpostorFirst, IsNotTakenAndTheWindowKeepsWaiting) {
  const Impostor& impostor = GetParam();
  Unplug();
  sim::Simulator& other = PlugIn(impostor.device, impostor.listed_serial);
  QTest::qWait(SeveralTries);
  EXPECT_THAT(Lines(), ::testing::Not(::testing::Contains(std::wstring(ReconnectedLine))));
  EXPECT_EQ(other.Requests().empty(), !impostor.identified);
  for (const Request& request : other.Requests()) EXPECT_THAT(request[0], ::testing::AnyOf(1, 2, 11));
  // Each refused attempt closed the port it opened.
  serial::OpenFailure why;
  PortHandle port = serial::Open(L"\\\\.\\" + Wide(other.PortName()), why);
  EXPECT_NE(port, serial::InvalidPortHandle) << "the port is still taken";
  if (port != serial::InvalidPortHandle) serial::Close(port);

  UserClickChannel(2);
  EXPECT_EQ(LastLine(), WaitingLine);

  PlugIn({});
  EXPECT_TRUE(WaitForLine(ReconnectedLine, 3000)) << text::ToUtf8(LastLine());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImpostorFirst,
    ::testing::Values(Impostor{"AnotherPryl", "PRYL000000002", WithSerial("PRYL000000002"), false},
                      Impostor{"AnotherSerialOnTheListedPort", "PRYL000000001", WithSerial("PRYL000000002"), true},
                      Impostor{"NoPrylOnTheListedPort", "PRYL000000001", WithIdentity("Other Tech"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries that fail in three places: the device identifies and then stops answering (the device
// object exists then), or the list cannot be read. The window keeps waiting, a close still works
// and is clean, and the PRYL is taken back once it answers.
struct FailingTry {
  const char* name;
  void (*make_fail)(sim::Simulator& device);
  Request last_asked;  // the request that shows a try got as far as it goes; none for the list
};

void PrintTo(const FailingTry& c, std::ostream* os) { *os << c.name; }

class TryFails : public ReconnectFixture, public ::testing::WithParamInterface<FailingTry> {};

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
  EXPECT_EQ(myPrylDevice, PrylDevice.get()) << "the failed try left another device named";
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

}  // namespace
}  // namespace window_test
