// The window after its PRYL went away, with the memory store as the device list, which announces
// nothing: the window looks for the PRYL on its back-off timer and takes only that PRYL back.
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

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Several tries on the shortened back-off.
constexpr int SeveralTries = 300;

TEST_F(Reconnecting, HangUpWhileIdleThenTheSamePrylBack) {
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

class ImpostorFirst : public Reconnecting, public ::testing::WithParamInterface<Impostor> {};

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

}  // namespace
}  // namespace window_test
