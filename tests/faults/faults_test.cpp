// A simulated PRYL that misbehaves during discovery or during a channel command, reached through
// the real serial port backend: each row checks how the step ended, the line the status box
// would show, and that the program stays usable or ends cleanly: no port, descriptor or store
// reader left behind, no exchange left marked as running, and a closed port never used again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulated_list/device_list.h"
#include "device_link/VtPRYL.h"
#include "device_link/status_lines.h"
#include "platform/memory/memory_store.h"
#include "platform/registry.h"
#include "simulator/pryl_simulator.h"
#include "tests/support/scoped_override.h"
#include "tests/support/short_reads.h"

namespace {

using namespace std::chrono_literals;

const std::wstring Serial = L"PRYL000000001";

enum class Stage { Discovery, Command };

// What must still work once the fault has struck.
enum class Then {
  Rediscovers,           // with the fault gone, a new discovery finds the device and commands work
  KeepsWorking,          // the port stayed open: with the fault gone, the next command succeeds
  RefusesTheClosedPort,  // the failure closed the port: the next command sends nothing
  EndsCleanly,           // only the common checks: bytes of the fault may still be on their way
};

struct Row {
  std::string Name;
  Stage At;
  sim::Faults Faults;
  // Faults take effect once this many requests of the stage have arrived.
  std::uint32_t AfterRequests = 0;
  Then Afterwards = Then::EndsCleanly;
  // Discovery: whether the device is found, the last transport result and why the port failed.
  bool Found = false;
  std::uint8_t Transport = USB_NO_ERROR;
  serial::OpenFailure Problem = serial::OpenFailure::None;
  // Command: its result, how it ended and the status line.
  std::int32_t Result = 0;
  CommandOutcome Outcome = CommandOutcome::Replied;
  std::wstring Line = L"";
  bool HeldElsewhere = false;  // another process has the port open during the stage
  // The port keeps the device link's own read timeouts: the row is about a real port's timing.
  bool DeviceTimeouts = false;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.Name; }

sim::Faults SilentAfter(std::uint32_t k) { return {.silent_after = k}; }

Row SilentInDiscovery(std::string step, std::uint32_t k) {
  return {.Name = "SilentFrom" + step, .At = Stage::Discovery, .Faults = SilentAfter(k),
          .Afterwards = Then::Rediscovers, .Transport = USB_READ_TIMEOUT_ERROR};
}

Row FailedCommand(std::string name, sim::Faults faults, std::int32_t result, std::wstring line) {
  return {.Name = std::move(name), .At = Stage::Command, .Faults = std::move(faults),
          .Afterwards = Then::RefusesTheClosedPort, .Result = result,
          .Outcome = CommandOutcome::TransportFailed, .Line = std::move(line)};
}

const std::wstring NoAnswer = L"The PRYL did not answer; the port is closed.";
const std::wstring ReadFailed = L"Reading the PRYL's reply failed; the port is closed.";
const std::wstring SendFailed = L"Sending the command to the PRYL failed; the port is closed.";

const std::vector<Row> Rows = {
    SilentInDiscovery("Identity", 0),
    SilentInDiscovery("Model", 1),
    SilentInDiscovery("SerialNumber", 2),
    SilentInDiscovery("BootloaderVersion", 3),
    SilentInDiscovery("SoftwareVersion", 4),
    SilentInDiscovery("HardwareVersion", 5),
    FailedCommand("SilentOnACommand", SilentAfter(0), USB_READ_TIMEOUT_ERROR, NoAnswer),

    // The first half of a reply is all a read gets when the rest comes after the interval.
    {.Name = "IdentitySplitByAGapLongerThanTheInterval", .At = Stage::Discovery,
     .Faults = {.split_gap_ms = 60}},
    FailedCommand("CommandReplySplitByAGapLongerThanTheInterval", {.split_gap_ms = 60}, USB_READ_ERROR, ReadFailed),
    {.Name = "RepliesInTwoWritesWithoutAGap", .At = Stage::Discovery, .Faults = {.split_gap_ms = 0},
     .Afterwards = Then::KeepsWorking, .Found = true},

    {.Name = "ShortIdentityReply", .At = Stage::Discovery, .Faults = {.short_reply = 2},
     .Afterwards = Then::Rediscovers},
    {.Name = "VersionRepliesWithoutTheVersionByte", .At = Stage::Discovery, .Faults = {.short_reply = 3},
     .AfterRequests = 3, .Afterwards = Then::Rediscovers},
    FailedCommand("CommandReplyOfOneByte", {.short_reply = 1}, USB_READ_ERROR, ReadFailed),
    {.Name = "CommandReplyCutAfterTheStatus", .At = Stage::Command, .Faults = {.short_reply = 2},
     .Afterwards = Then::KeepsWorking, .Line = L"Operation successful"},

    {.Name = "GarbageForTheIdentity", .At = Stage::Discovery, .Faults = {.garbage = true},
     .Afterwards = Then::Rediscovers},
    {.Name = "GarbageForTheModel", .At = Stage::Discovery, .Faults = {.garbage = true}, .AfterRequests = 1,
     .Afterwards = Then::Rediscovers},
    {.Name = "GarbageForACommand", .At = Stage::Command, .Faults = {.garbage = true},
     .Afterwards = Then::KeepsWorking, .Result = 0xFE, .Line = L"The PRYL answered with unknown status 254."},

    // Texts end where the reply ends, whatever its length byte claims.
    {.Name = "LengthBytePastTheBuffer", .At = Stage::Discovery, .Faults = {.length_byte = 255},
     .Afterwards = Then::KeepsWorking, .Found = true},
    {.Name = "CommandReplyWithLengthBytePastTheBuffer", .At = Stage::Command, .Faults = {.length_byte = 200},
     .Afterwards = Then::KeepsWorking, .Line = L"Operation successful"},

    {.Name = "SlowDeviceWithinTheReadTimeout", .At = Stage::Command, .Faults = {.delay_ms = 400},
     .Afterwards = Then::KeepsWorking, .Line = L"Operation successful", .DeviceTimeouts = true},
    // The reply comes once both reads of the shortened budget have given up.
    FailedCommand("LateReplyAfterTheTimeout", {.delay_ms = 1500}, USB_READ_TIMEOUT_ERROR, NoAnswer),

    {.Name = "UnpluggedDuringTheIdentityRead", .At = Stage::Discovery,
     .Faults = {.silent_after = 0, .hang_up_after = 1}, .Transport = USB_READ_ERROR},
    {.Name = "UnpluggedWhileReadingTheSoftwareVersion", .At = Stage::Discovery,
     .Faults = {.silent_after = 0, .hang_up_after = 1}, .AfterRequests = 4, .Transport = USB_READ_ERROR},
    FailedCommand("UnpluggedBeforeTheCommandIsWritten", {.hang_up_after = 0}, USB_WRITE_ERROR, SendFailed),
    FailedCommand("UnpluggedDuringTheCommandRead", {.silent_after = 0, .hang_up_after = 1}, USB_READ_ERROR,
                  ReadFailed),

    {.Name = "PortHeldByAnotherProcess", .At = Stage::Discovery, .Faults = {}, .Afterwards = Then::Rediscovers,
     .Problem = serial::OpenFailure::InUse, .HeldElsewhere = true},
};

std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    auto target = std::filesystem::read_symlink(entry.path(), error);
    open.insert(entry.path().filename().string() + " -> " + (error ? "?" : target.string()));
  }
  return open;
}

// Another process that holds the port as a second program would: open and locked, until released.
class PortHolder {
 public:
  explicit PortHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only calls that are safe in the child of a threaded process.
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      char ignored;
      [[maybe_unused]] auto n = ::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

class Faults : public ::testing::TestWithParam<Row> {
 protected:
  // Two short reads instead of 21 long ones before a silent device is given up on.
  ScopedOverride<std::int32_t> short_budget_{USB_TIMEOUT_100ms, 1};
  ScopedOverride<serial::CommTimeouts> short_reads_{MyCommTimeouts,
                                                    GetParam().DeviceTimeouts ? MyCommTimeouts : ShortReads()};
  void SetUp() override { UsbResult = USB_NO_ERROR; }
  void TearDown() override {
    memory_store::Table().Clear();
    myPrylDevice = nullptr;
  }

};

TEST_P(Faults, EndAsExpectedAndLeaveTheProgramUsable) {
  const Row& row = GetParam();
  std::set<std::string> before = OpenDescriptors();
  {
    // Set once the simulator exists, read on its thread as requests arrive.
    std::atomic<sim::Simulator*> simulator{nullptr};
    std::atomic<std::uint32_t> arrived{0};
    std::atomic<bool> armed{false};
    sim::Options options;
    options.on_request = [&](const std::vector<std::uint8_t>&) {
      if (armed && ++arrived == row.AfterRequests) simulator.load()->SetFaults(row.Faults);
    };
    sim::Simulator device(options);
    simulator = &device;
    simulated::ListDevice(device);
    auto arm = [&] {
      if (row.AfterRequests == 0) {
        device.SetFaults(row.Faults);
        // An unplug happens on the simulator's thread; let it happen before the next write.
        if (row.Faults.hang_up_after == 0u) std::this_thread::sleep_for(200ms);
      }
      armed = true;
    };

    std::unique_ptr<TVtPRYL> found;
    std::optional<PortHolder> holder;
    if (row.At == Stage::Discovery) {
      if (row.HeldElsewhere) {
        ASSERT_TRUE(holder.emplace(device.PortPath()).Held());
      }
      arm();
      PortProblem problem;
      found = VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem);
      EXPECT_EQ(found != nullptr, row.Found);
      EXPECT_EQ(UsbResult, row.Transport) << "the last transport result";
      EXPECT_EQ(problem.Failure, row.Problem);
      if (!found) {
        EXPECT_EQ(myPrylDevice, nullptr) << "a failed discovery leaves no device referenced";
      }
    } else {
      found = VtDiscoverDevice(AnySerialNumber);
      ASSERT_NE(found, nullptr);
      arm();
      std::int32_t result = found->ChangeMuxAddress(2);
      EXPECT_EQ(result, row.Result);
      EXPECT_EQ(found->LastOutcome(), row.Outcome);
      EXPECT_EQ(StatusLine(result, found->LastOutcome(), false), row.Line);
      EXPECT_EQ(found->PortOpen(), row.Outcome == CommandOutcome::Replied);
    }
    EXPECT_FALSE(ExchangeInProgress());
    EXPECT_EQ(registry::LiveReaders(), 0);
    armed = false;

    switch (row.Afterwards) {
      case Then::Rediscovers:
        if (holder) holder->Release();
        if (found) found->ClosePort();
        device.SetFaults({});
        found = VtDiscoverDevice(AnySerialNumber);
        ASSERT_NE(found, nullptr) << "the device is not found once the fault is gone";
        [[fallthrough]];
      case Then::KeepsWorking:
        ASSERT_NE(found, nullptr);
        device.SetFaults({});
        device.ClearRequests();
        EXPECT_EQ(found->ChangeMuxAddress(4), 0);
        EXPECT_EQ(found->LastOutcome(), CommandOutcome::Replied);
        EXPECT_EQ(device.Requests(), (std::vector<std::vector<std::uint8_t>>{{CommSetMUXAddress, 0, 1, 4}}));
        break;
      case Then::RefusesTheClosedPort: {
        std::size_t sent = device.Requests().size();
        std::int32_t result = found->DisableAllChannels();
        EXPECT_EQ(found->LastOutcome(), CommandOutcome::PortClosed);
        EXPECT_EQ(StatusLine(result, found->LastOutcome(), true),
                  L"The PRYL is not connected; waiting for it to come back.");
        EXPECT_EQ(device.Requests().size(), sent) << "a closed port was written to";
        break;
      }
      case Then::EndsCleanly:
        break;
    }

    // The window's close: the port closes now unless a failure closed it already.
    if (found) {
      bool open = found->PortOpen();
      EXPECT_EQ(found->ClosePort(), open) << "a port is closed once, and only while open";
      EXPECT_FALSE(found->PortOpen());
    }
    if (holder) holder->Release();
    if (!row.Faults.hang_up_after) {
      serial::OpenFailure why;
      PortHandle again = serial::Open(simulated::PortPath(device), why);
      EXPECT_NE(again, serial::InvalidPortHandle) << "the port is still taken";
      if (again != serial::InvalidPortHandle) serial::Close(again);
    }
  }
  EXPECT_EQ(OpenDescriptors(), before) << "descriptors were left open";
}

INSTANTIATE_TEST_SUITE_P(Rows, Faults, ::testing::ValuesIn(Rows), [](const auto& info) { return info.param.Name; });

}  // namespace
