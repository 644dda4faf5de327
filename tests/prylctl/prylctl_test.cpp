// prylctl against simulated PRYLs listed in the memory store.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulated/device_list.h"
#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "prylctl/prylctl.h"
#include "simulator/pryl_simulator.h"
#include "simulated/announced_port_events.h"
#include "support/scoped_override.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


struct Outcome {
  int code;
  std::string out, err;
};

Outcome Invoke(std::initializer_list<std::string_view> words) {
  std::ostringstream out, err;
  std::vector<std::string_view> args(words);
  int code = prylctl::Run(args, out, err);
  return {code, out.str(), err.str()};
}

// Two PRYLs on the device list, A first.
class Prylctl : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options first, second;
    first.serial = "PRYLAAAAAAAA1";
    second.serial = "PRYLBBBBBBBB2";
    second.bootloader_version = 0x21;
    a = std::make_unique<sim::Simulator>(first);
    b = std::make_unique<sim::Simulator>(second);
    simulated::ListDevices({{"PRYLAAAAAAAA1", a->PortName()}, {"PRYLBBBBBBBB2", b->PortName()}});
  }

  std::string PortOf(const sim::Simulator& device) const { return device.PortName(); }

  std::unique_ptr<sim::Simulator> a, b;
};

struct ChannelCommand {
  const char* name;
  std::vector<std::string_view> words;
  std::uint8_t status;  // what device A answers
  int code;
  std::string out, err;
  Bytes wire;
};

void PrintTo(const ChannelCommand& row, std::ostream* out) { *out << row.name; }

class ChannelCommands : public Prylctl, public ::testing::WithParamInterface<ChannelCommand> {};

TEST_P(ChannelCommands, ReportInTheWindowsWords) {
  const ChannelCommand& row = GetParam();
  sim::Faults faults;
  if (row.status) faults.status = {{row.wire[0], row.status}};
  a->SetFaults(faults);
  std::ostringstream out, err;
  EXPECT_EQ(prylctl::Run(row.words, out, err), row.code);
  EXPECT_EQ(out.str(), row.out);
  EXPECT_EQ(err.str(), row.err);
  // Six identification requests, then the command.
  auto requests = a->Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests.back(), row.wire);
  EXPECT_TRUE(b->Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ChannelCommands,
    ::testing::Values(
        ChannelCommand{"Select3", {"select", "3"}, 0, 0, "Operation successful\n", "", {9, 0, 1, 2}},
        ChannelCommand{"Select8", {"select", "8"}, 0, 0, "Operation successful\n", "", {9, 0, 1, 7}},
        ChannelCommand{"Off", {"off"}, 0, 0, "All Channels disabled\n", "", {6, 0, 0}},
        ChannelCommand{"SelectRefused", {"select", "1"}, 1, 1, "", "prylctl: Unrecognized command\n", {9, 0, 1, 0}},
        ChannelCommand{"SelectJson", {"--json", "select", "2"}, 0, 0,
                       "{\"serial\": \"PRYLAAAAAAAA1\", \"command\": \"select\", \"channel\": 2, \"ok\": true, "
                       "\"status\": 0, \"message\": \"Operation successful\"}\n",
                       "", {9, 0, 1, 1}},
        ChannelCommand{"OffRefusedJson", {"off", "--json"}, 3, 1,
                       "{\"serial\": \"PRYLAAAAAAAA1\", \"command\": \"off\", \"ok\": false, \"status\": 3, "
                       "\"message\": \"Invalid string size\"}\n",
                       "prylctl: Invalid string size\n", {6, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prylctl, SerialSelectsTheDevice) {
  Outcome result = Invoke({"select", "5", "--serial", "PRYLBBBBBBBB2"});
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(a->Requests().empty());
  ASSERT_FALSE(b->Requests().empty());
  EXPECT_EQ(b->Requests().back(), (Bytes{9, 0, 1, 4}));

  result = Invoke({"--json", "info", "--serial", "PRYLBBBBBBBB2"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "{\"serial\": \"PRYLBBBBBBBB2\", \"port\": \"" + PortOf(*b) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V2.1\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}\n");

  result = Invoke({"info", "--serial", "PRYLCCCCCCCC3"});
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "prylctl: no PRYL found with serial number PRYLCCCCCCCC3\n");
}

TEST_F(Prylctl, ListShowsEveryDeviceAndWhyOneCannotBeUsed) {
  Outcome result = Invoke({"list"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "PRYLAAAAAAAA1  " + PortOf(*a) + "  PRX-6120  bootloader V1.2  software V2.0  hardware V1.0\n" +
                            "PRYLBBBBBBBB2  " + PortOf(*b) + "  PRX-6120  bootloader V2.1  software V2.0  hardware V1.0\n");

  // B's port is held by another program.
  serial::OpenFailure why;
  serial::PortHandle held = serial::Open(simulated::PortPath(*b), why);
  ASSERT_NE(held, serial::InvalidPortHandle);
  result = Invoke({"list", "--json"});
  serial::Close(held);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "[{\"serial\": \"PRYLAAAAAAAA1\", \"port\": \"" + PortOf(*a) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V1.2\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}, {\"serial\": \"PRYLBBBBBBBB2\", \"port\": \"" + PortOf(*b) +
                            "\", \"error\": \"the port is in use by another program\"}]\n");
}

TEST_F(Prylctl, ASilentDeviceIsATransportFailure) {
  ScopedOverride<std::int32_t> short_budget(USB_TIMEOUT_100ms, 1);  // one repeat instead of twenty keeps the silent read short
  sim::Faults silent;
  silent.silent_command = CommSetMUXAddress;
  a->SetFaults(silent);
  Outcome result = Invoke({"select", "4"});
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "prylctl: The PRYL did not answer; the port is closed.\n");
}

TEST_F(Prylctl, NoDeviceOnTheList) {
  memory_store::Table().Clear();
  for (auto words : {std::vector<std::string_view>{"list"}, {"info"}, {"off"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(words, out, err), 3) << words[0];
    EXPECT_NE(err.str().find("no PRYL found"), std::string::npos) << words[0];
  }
}

TEST_F(Prylctl, BadArgumentsAreUsageErrorsThatTouchNoPort) {
  struct Row {
    std::vector<std::string_view> words;
    std::string names;
  };
  const Row rows[] = {
      {{"select", "0"}, "\"0\""},
      {{"select", "9"}, "\"9\""},
      {{"select", "x"}, "\"x\""},
      {{"select", "3x"}, "\"3x\""},
      {{"select"}, "select needs"},
      {{"toggle"}, "unknown command toggle"},
      {{"info", "--verbose"}, "unknown option --verbose"},
      {{"info", "--serial", "PRYL0000000001"}, "\"PRYL0000000001\""},
      {{"info", "--serial"}, "--serial needs"},
      {{"off", "extra"}, "unexpected argument extra"},
      {{"wait", "--timeout"}, "--timeout needs"},
      {{"wait", "--timeout", "soon"}, "\"soon\""},
      {{"wait", "--timeout", "-1"}, "\"-1\""},
      {{"info", "--timeout", "5"}, "only wait takes --timeout"},
      {{}, "no command"},
  };
  for (const Row& row : rows) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(row.words, out, err), 2) << row.names;
    EXPECT_EQ(out.str(), "") << row.names;
    EXPECT_NE(err.str().find(row.names), std::string::npos) << err.str();
  }
  EXPECT_TRUE(a->Requests().empty());
  EXPECT_TRUE(b->Requests().empty());
}

// Here ports are announced, as udev's monitor does on Linux, by the test itself: wait looks again
// when told, not on a clock.
TEST_F(Prylctl, WaitReturnsOnceTheAnnouncedPrylIdentifies) {
  a->SetFaults({.garbage = true});  // on the list, but not answering as a PRYL yet
  std::thread comes_up([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    a->SetFaults({});
    announced::Announce(true, text::WidenAscii(a->PortName()));
  });
  Outcome result = Invoke({"--json", "wait", "--timeout", "20"});
  comes_up.join();
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"serial\": \"PRYLAAAAAAAA1\", \"port\": \"" + PortOf(*a) +
                            "\", \"model\": \"PRX-6120\", \"bootloader\": \"V1.2\", \"software\": \"V2.0\", "
                            "\"hardware\": \"V1.0\"}\n");
  // One look at start, one at the announcement: nothing polled in between.
  EXPECT_EQ(a->Requests().size(), 1u + 6u);
}

TEST_F(Prylctl, WaitEndsWithExitThreeWhenTheTimeoutPasses) {
  struct Row {
    std::vector<std::string_view> words;
    std::string err;
  };
  const Row rows[] = {
      {{"wait", "--serial", "PRYLCCCCCCCC3", "--timeout", "1"},
       "prylctl: no PRYL with serial number PRYLCCCCCCCC3 appeared within 1 s\n"},
      {{"wait", "--timeout", "0"}, "prylctl: no PRYL appeared within 0 s\n"},
  };
  simulated::ListDevices({{"PRYLBBBBBBBB2", b->PortName()}});
  b->SetFaults({.garbage = true});
  for (const Row& row : rows) {
    std::ostringstream out, err;
    EXPECT_EQ(prylctl::Run(row.words, out, err), 3) << row.err;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), row.err);
  }
  EXPECT_TRUE(a->Requests().empty());
}

TEST_F(Prylctl, HelpListsTheExitCodes) {
  Outcome result = Invoke({"--help"});
  EXPECT_EQ(result.code, 0);
  for (const char* text : {"0  success", "1  the device answered", "2  usage error", "3  no device found",
                           "4  a transport failure", "wait   [--serial S] [--timeout SECONDS]"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

}  // namespace
