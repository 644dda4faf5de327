// The retry and wait rules of one exchange and the two channel commands, over a scripted port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "device_link/status_lines.h"
#include "platform/memory/memory_store.h"
#include "support/recorded_waits.h"
#include "support/scripted_port.h"

namespace {

using scripted_port::Reply;
using scripted_port::Step;

// Scripts the serial port step by step and checks the exact calls that the exchange code and the
// channel commands make on it. A test queues write and read steps and runs an exchange, a
// discovery or a command. It then compares the result, the shared log of port calls and waits, and
// the globals the device code keeps. A write step with count 0 is a call that succeeded but moved
// nothing, which is retried; a failed step ends the exchange.
Step Written(std::uint32_t count) { return Step{.ok = true, .bytes = {}, .count = count}; }
Step Failed() { return Step{.ok = false, .bytes = {}, .count = 0}; }
Step Silent() { return Step{}; }

// Flattens the log to call names in the order they happened. Waits are in the same log as port
// calls, so a comparison also fixes where each wait falls between two writes or reads.
std::vector<std::string> Calls() {
  std::vector<std::string> names;
  for (const auto& call : scripted_port::Log()) names.push_back(call.what);
  return names;
}

// The script, the log and the recorded waits are global, so each test starts by resetting them;
// otherwise steps or calls left by one test would show up in the next.
class Exchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_port::Reset();
    recorded_waits::Reset();
    // The exchange functions take no port argument and work on this global, so tests that call
    // them directly must point it at the scripted port first.
    TemphDevice = scripted_port::Current().handle;
  }
};

// The first repeat follows at once and a wait comes after every repeat, even the one that
// succeeds. Moved counts 0, 0, 4 therefore give write, write, wait, write, wait: three writes and
// two waits.
TEST_F(Exchanges, WritesThatMoveNothingTwiceThenSucceedWaitTwice) {
  scripted_port::Current().writes = {Written(0), Written(0), Written(4)};
  // One data byte makes the request 4 bytes long, which is the count the last scripted write
  // reports.
  BuildRequest(CommBuffer, CommSetMUXAddress, {2});
  WriteDataToUSB(1, USB_TIMEOUT_100ms, UsbBytesWritten, UsbResult);
  EXPECT_EQ(UsbResult, USB_NO_ERROR);
  EXPECT_EQ(UsbBytesWritten, 4u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"flush", "write", "write", "wait 5", "write", "wait 5"}));
}

// One first write and 20 repeats make 21 calls, and only the repeats are followed by a wait: 20
// waits of 5 use up the budget of 100. The buffer is flushed once, not before each repeat.
TEST_F(Exchanges, WritesThatNeverMoveRunOutAfter21CallsAnd20Waits) {
  // 30 steps are more than the 21 that get used, so it is the budget and not the end of the script
  // that stops the loop.
  scripted_port::Current().writes.assign(30, Written(0));
  WriteDataToUSB(0, USB_TIMEOUT_100ms, UsbBytesWritten, UsbResult);
  EXPECT_EQ(UsbResult, USB_WRITE_TIMEOUT_ERROR);
  EXPECT_EQ(scripted_port::CallsOf("write").size(), 21u);
  EXPECT_EQ(scripted_port::CallsOf("wait 5").size(), 20u);
  EXPECT_EQ(scripted_port::CallsOf("flush").size(), 1u);
}

// The steps to script, the error expected, and the whole log expected up to and including the call
// that fails.
struct FailedCall {
  const char* name;
  std::deque<Step> writes, reads;
  std::uint8_t result;
  std::vector<std::string> calls;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const FailedCall& row, std::ostream* out) { *out << row.name; }

class FailedCalls : public Exchanges, public ::testing::WithParamInterface<FailedCall> {};

// The log is compared as a whole, so a wait, a retry or a read after the failed call would fail
// the test.
TEST_P(FailedCalls, EndTheExchangeAtOnce) {
  scripted_port::Current().writes = GetParam().writes;
  scripted_port::Current().reads = GetParam().reads;
  EXPECT_EQ(ExchangeRequest(CommGetModelNumber), GetParam().result);
  EXPECT_EQ(Calls(), GetParam().calls);
}

// In the last row the first read and its repeat find nothing, one wait follows, and the third read
// fails with no wait after it. The writes report 3 bytes, since a request without data is that
// long.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCalls,
    ::testing::Values(FailedCall{"FirstWriteFails", {Failed()}, {}, USB_WRITE_ERROR, {"flush", "write"}},
                      FailedCall{"ARepeatWriteFails", {Written(0), Failed()}, {}, USB_WRITE_ERROR, {"flush", "write", "write"}},
                      FailedCall{"FirstReadFails", {Written(3)}, {Failed()}, USB_READ_ERROR, {"flush", "write", "read"}},
                      FailedCall{"ARepeatReadFails", {Written(3)}, {Silent(), Silent(), Failed()}, USB_READ_ERROR,
                                 {"flush", "write", "read", "read", "wait 5", "read"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no read scripted the port stays silent. The single write moves its bytes at once, so all 20
// waits belong to the read loop, which keeps the same budget as the write loop.
TEST_F(Exchanges, ASilentDeviceRunsTheReadBudgetOut) {
  scripted_port::Current().writes = {Written(3)};
  EXPECT_EQ(ExchangeRequest(CommGetModelNumber), USB_READ_TIMEOUT_ERROR);
  EXPECT_EQ(scripted_port::CallsOf("read").size(), 21u);
  EXPECT_EQ(scripted_port::CallsOf("wait 5").size(), 20u);
}

// One PRYL on the memory store's list, answering discovery's six requests on the scripted port.
void ScriptAPryl() {
  // The listed serial number must equal the one in the third reply, or discovery drops the device.
  memory_store::ListDevices({{L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", L"COM7"}});
  auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  scripted_port::Current().writes.assign(6, Written(3));
  // Replies are handed out in this order, whatever was asked, so they must follow discovery's own
  // order: identity, model, serial number, then the three versions. The serial number's command is
  // 11 but it comes third.
  scripted_port::Current().reads = {Reply(1, 0, text("Velthar Tech")), Reply(2, 0, text("PRX-6120")),
                                    Reply(11, 0, text("PRYL000000001")), Reply(3, 0, {0x12}),
                                    Reply(4, 0, {0x20}), Reply(5, 0, {0x10})};
}

// Both ways to find devices give the port the same timeouts, before anything is written to it.
struct Finding {
  const char* name;
  // A plain function pointer is enough because the lambdas in the rows capture nothing.
  std::unique_ptr<TVtPRYL> (*find)();
};

void PrintTo(const Finding& row, std::ostream* out) { *out << row.name; }

class Discovery : public Exchanges, public ::testing::WithParamInterface<Finding> {};

// The flush opens the first exchange, so timeouts logged before it are in force for every byte
// sent.
TEST_P(Discovery, SetsThePortsTimeoutsBeforeItsFirstRequest) {
  ScriptAPryl();
  std::unique_ptr<TVtPRYL> device = GetParam().find();
  ASSERT_TRUE(device);
  std::vector<std::string> calls = Calls();
  // Without this check a shorter log would make begin() + 3 run past its end.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), (std::vector<std::string>{"open", "timeouts", "flush"}));
  std::vector<scripted_port::Call> set = scripted_port::CallsOf("timeouts");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].port, scripted_port::Current().handle);
  EXPECT_EQ(set[0].timeouts, (serial::CommTimeouts{.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 10,
                                                   .ReadTotalTimeoutConstant = 2000, .WriteTotalTimeoutMultiplier = 5,
                                                   .WriteTotalTimeoutConstant = 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Discovery,
    ::testing::Values(Finding{"DiscoverDevice", [] { return VtDiscoverDevice(AnySerialNumber); }},
                      Finding{"ListDevices",
                              [] {
                                // Ownership moves out of the list to the test. A list of any other
                                // length gives null, which fails the test's first assertion.
                                std::vector<ListedDevice> listed = VtListDevices();
                                return listed.size() == 1 ? std::move(listed[0].Device) : nullptr;
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// The port's line settings as read back decide whether a word is sent: anything but 115200
// baud, 8 data bits and no parity is closed again unasked.
struct Line {
  const char* name;
  // Baud, data bits and parity, where the rows use 0 for none, 1 for odd and 2 for even.
  serial::LineSettings line;
  bool found;
};

void PrintTo(const Line& row, std::ostream* out) { *out << row.name; }

class LineSettings : public Exchanges, public ::testing::WithParamInterface<Line> {};

// Every row scripts a PRYL that would answer correctly, so a refusal can only come from the line
// settings.
TEST_P(LineSettings, OnlyTheDevicesSettingsAreIdentified) {
  ScriptAPryl();
  scripted_port::Current().line = GetParam().line;
  PortProblem problem;
  std::unique_ptr<TVtPRYL> device = VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem);
  EXPECT_EQ(device != nullptr, GetParam().found);
  EXPECT_EQ(problem.WrongLineSettings, !GetParam().found);
  EXPECT_EQ(scripted_port::CallsOf("write").empty(), !GetParam().found);
  if (!GetParam().found) {
    // The port had to be opened for its settings to be read, so a refusal must also close it, and
    // just once.
    EXPECT_EQ(scripted_port::CallsOf("close").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineSettings,
    ::testing::Values(Line{"TheDevices", {115200, 8, 0}, true}, Line{"SevenDataBits", {115200, 7, 0}, false},
                      Line{"EvenParity", {115200, 8, 2}, false}, Line{"OddParity", {115200, 8, 1}, false},
                      Line{"SevenBitsEvenParity", {115200, 7, 2}, false}, Line{"At9600Baud", {9600, 8, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// As Windows defines these fields, a write of n bytes may take 5 * n + 1 ms, so a 3-byte request
// gets 16 ms, and a read of n bytes 10 * n + 2000 ms.
constexpr serial::CommTimeouts FullTimeouts{.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 10,
                                            .ReadTotalTimeoutConstant = 2000, .WriteTotalTimeoutMultiplier = 5,
                                            .WriteTotalTimeoutConstant = 1};
// With a read multiplier of 0 the limit is 250 ms whatever the size asked for. Writes keep the
// full limits.
constexpr serial::CommTimeouts QuickTimeouts{.ReadIntervalTimeout = 10, .ReadTotalTimeoutMultiplier = 0,
                                             .ReadTotalTimeoutConstant = 250, .WriteTotalTimeoutMultiplier = 5,
                                             .WriteTotalTimeoutConstant = 1};

// A quick discovery on a silent device reads once with short reads and waits once; a full one
// keeps its budget; a device a quick one found gets the full timeouts for its commands.
TEST_F(Exchanges, AQuickDiscoveryTriesEachStepOnceWithShortReads) {
  ScriptAPryl();
  // The device is listed and takes the request but never answers, so the very first exchange
  // decides the outcome.
  scripted_port::Current().reads.clear();
  EXPECT_FALSE(VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Quick));
  EXPECT_EQ(scripted_port::CallsOf("read").size(), 1u);
  EXPECT_EQ(scripted_port::CallsOf("wait 5").size(), 1u) << "no event handled during the silent read";
  std::vector<scripted_port::Call> set = scripted_port::CallsOf("timeouts");
  // One setting only: the full timeouts are put in place after a device is found, not after a
  // failed try.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].timeouts, QuickTimeouts);

  scripted_port::Reset();
  ScriptAPryl();
  scripted_port::Current().reads.clear();
  EXPECT_FALSE(VtDiscoverDevice(AnySerialNumber));
  EXPECT_EQ(scripted_port::CallsOf("read").size(), 21u);

  scripted_port::Reset();
  ScriptAPryl();
  std::unique_ptr<TVtPRYL> found = VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Quick);
  ASSERT_TRUE(found);
  set = scripted_port::CallsOf("timeouts");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].timeouts, QuickTimeouts);
  EXPECT_EQ(set[1].timeouts, FullTimeouts);
  // The shared copy must end on the full values too, not on those of the quick search.
  EXPECT_EQ(MyCommTimeouts, FullTimeouts);
}

// A device found by discovery over the memory store and the scripted port.
class Commands : public Exchanges {
 protected:
  // A fatal failure here makes GoogleTest skip the test's body, so the tests may use device
  // without checking it.
  void SetUp() override {
    Exchanges::SetUp();
    ScriptAPryl();
    device = VtDiscoverDevice(AnySerialNumber);
    ASSERT_TRUE(device);
    EXPECT_EQ(myPrylDevice, device.get());
    // Drops discovery's own calls, so the tests count only what their commands do.
    scripted_port::Log().clear();
  }
  std::unique_ptr<TVtPRYL> device;
};

TEST_F(Commands, ReleasingTheDeviceThatDiscoveryFoundLastClearsItsName) {
  // Another device object, found later, takes the name; releasing the first leaves it there.
  std::unique_ptr<TVtPRYL> first = std::move(device);
  ScriptAPryl();
  std::unique_ptr<TVtPRYL> second = VtDiscoverDevice(AnySerialNumber);
  ASSERT_TRUE(second);
  ASSERT_EQ(myPrylDevice, second.get());
  // A device clears the global name on release only while the name still points to itself;
  // otherwise the second device would lose it here.
  first.reset();
  EXPECT_EQ(myPrylDevice, second.get());
  second.reset();
  EXPECT_EQ(myPrylDevice, nullptr);
}

TEST_F(Exchanges, ADeviceThatFailsItsIdentificationIsNotNamed) {
  // The version replies are missing: the device object made for the port is released again.
  ScriptAPryl();
  // Identity, model and serial number are answered; the request for the bootloader version then
  // meets silence.
  scripted_port::Current().reads.resize(3);
  EXPECT_FALSE(VtDiscoverDevice(AnySerialNumber));
  EXPECT_EQ(myPrylDevice, nullptr);
  // Equal counts show that the failed attempt gave its port back.
  EXPECT_EQ(scripted_port::CallsOf("open").size(), scripted_port::CallsOf("close").size());
}

TEST_F(Commands, AFailedIdentificationLeavesTheDeviceNamedBefore) {
  // A try for a PRYL that identifies and then stops answering, as the window's tries meet it.
  ScriptAPryl();
  scripted_port::Current().reads.resize(3);
  EXPECT_FALSE(VtDiscoverDevice(AnySerialNumber));
  // The failed attempt must leave the name on the older device, which still exists and still owns
  // its port.
  EXPECT_EQ(myPrylDevice, device.get());
}

TEST_F(Commands, SendTheirRequestAndReturnTheDeviceStatus) {
  struct Row {
    std::uint8_t channel;  // 0xFF: disable all channels
    std::uint8_t status;
    std::vector<std::uint8_t> wire;
    std::wstring line;  // in the status box
  };
  // Statuses 1 to 3 have a line of their own, and 9 stands for the rest, whose line carries the
  // number. Only success is worded differently for the two commands. On the wire, channel 5 is 9,
  // 0, 1, 5, while disabling has no data byte and is 6, 0, 0.
  for (const Row& row : {Row{0, 0, {9, 0, 1, 0}, L"Operation successful"}, Row{7, 0, {9, 0, 1, 7}, L"Operation successful"},
                         Row{5, 1, {9, 0, 1, 5}, L"Unrecognized command"}, Row{3, 2, {9, 0, 1, 3}, L"Incorrect data size"},
                         Row{2, 3, {9, 0, 1, 2}, L"Invalid string size"}, Row{6, 9, {9, 0, 1, 6}, L"The PRYL answered with unknown status 9."},
                         Row{0xFF, 0, {6, 0, 0}, L"All Channels disabled"}, Row{0xFF, 2, {6, 0, 0}, L"Incorrect data size"},
                         Row{0xFF, 3, {6, 0, 0}, L"Invalid string size"}}) {
    scripted_port::Log().clear();
    bool disable = row.channel == 0xFF;
    scripted_port::Current().writes = {Written(static_cast<std::uint32_t>(row.wire.size()))};
    scripted_port::Current().reads = {Reply(row.wire[0], row.status)};
    std::int32_t result = disable ? device->DisableAllChannels() : device->ChangeMuxAddress(row.channel);
    EXPECT_EQ(result, row.status);
    // A non-zero status is still an answer: the outcome stays Replied and the port stays open.
    // Only a failed exchange closes it.
    EXPECT_EQ(device->LastOutcome(), CommandOutcome::Replied);
    EXPECT_EQ(StatusLine(result, device->LastOutcome(), disable), row.line);
    ASSERT_EQ(scripted_port::CallsOf("write").size(), 1u);
    EXPECT_EQ(scripted_port::CallsOf("write")[0].bytes, row.wire);
    EXPECT_TRUE(scripted_port::CallsOf("close").empty());
  }
}

struct FailedExchange {
  const char* name;
  std::deque<Step> writes, reads;
  std::int32_t result;
  std::wstring line;
};

void PrintTo(const FailedExchange& row, std::ostream* out) { *out << row.name; }

class AFailedExchange : public Commands, public ::testing::WithParamInterface<FailedExchange> {};

// After a failed exchange a late reply could be taken for the answer to the next command, so the
// port is not used again.
TEST_P(AFailedExchange, ClosesThePortOnceAndLaterCommandsTouchNothing) {
  scripted_port::Current().writes = GetParam().writes;
  scripted_port::Current().reads = GetParam().reads;
  std::int32_t result = device->ChangeMuxAddress(4);
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(device->LastOutcome(), CommandOutcome::TransportFailed);
  EXPECT_EQ(StatusLine(result, device->LastOutcome(), false), GetParam().line);
  EXPECT_EQ(scripted_port::CallsOf("close").size(), 1u);
  EXPECT_FALSE(device->PortOpen());

  scripted_port::Log().clear();
  // The result is the same number a failed write gives; only the outcome PortClosed tells that
  // nothing was sent.
  EXPECT_EQ(device->DisableAllChannels(), USB_WRITE_ERROR);
  EXPECT_EQ(device->LastOutcome(), CommandOutcome::PortClosed);
  EXPECT_FALSE(device->ClosePort());
  EXPECT_TRUE(scripted_port::Log().empty());
}

// The 21 empty writes are the first one and its 20 repeats. A reply of one byte has the command
// but no status, and counts as a failed read, not as a timeout.
INSTANTIATE_TEST_SUITE_P(
    Failures, AFailedExchange,
    ::testing::Values(FailedExchange{"WritesNeverMove", std::deque<Step>(21, Written(0)), {}, USB_WRITE_TIMEOUT_ERROR,
                                     L"The PRYL did not take the command in time; the port is closed."},
                      FailedExchange{"WriteFails", {Failed()}, {}, USB_WRITE_ERROR,
                                     L"Sending the command to the PRYL failed; the port is closed."},
                      FailedExchange{"DeviceSilent", {Written(4)}, {}, USB_READ_TIMEOUT_ERROR,
                                     L"The PRYL did not answer; the port is closed."},
                      FailedExchange{"ReadFails", {Written(4)}, {Failed()}, USB_READ_ERROR,
                                     L"Reading the PRYL's reply failed; the port is closed."},
                      FailedExchange{"ReplyOfOneByte", {Written(4)}, {Step{.ok = true, .bytes = {9}, .count = 0}},
                                     USB_READ_ERROR, L"Reading the PRYL's reply failed; the port is closed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, ACommandDuringAnExchangeIsRefusedAndChangesNothing) {
  // The first read finds nothing, so the exchange waits; a click arrives during that wait.
  scripted_port::Current().writes = {Written(4)};
  scripted_port::Current().reads = {Silent(), Reply(9, 0)};
  std::int32_t refused = 0;
  CommandOutcome refused_outcome{};
  // The first wait comes after the repeated read, so the reply may already be in CommBuffer. A
  // second command that built its request there would destroy it.
  recorded_waits::DuringNextWait([&] {
    Buffer128 before = CommBuffer;
    PortHandle port_before = TemphDevice;
    refused = device->DisableAllChannels();
    // The outcome has to be read here, because the outer command replaces it with Replied when it
    // ends.
    refused_outcome = device->LastOutcome();
    EXPECT_EQ(before.bytes, CommBuffer.bytes);
    EXPECT_EQ(port_before, TemphDevice);
    // Closing is refused as well, since the exchange in progress still needs the port.
    EXPECT_FALSE(device->ClosePort());
  });
  EXPECT_EQ(device->ChangeMuxAddress(5), 0);
  EXPECT_EQ(refused, CommandRefusedBusy);
  EXPECT_EQ(refused_outcome, CommandOutcome::Busy);
  EXPECT_EQ(device->LastOutcome(), CommandOutcome::Replied);
  EXPECT_EQ(scripted_port::CallsOf("write").size(), 1u);
  EXPECT_TRUE(device->PortOpen());
}

}  // namespace
