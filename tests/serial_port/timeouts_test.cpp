// What the port's timeouts mean, one source for both backends against a simulated PRYL: a read
// returns once the bytes stop coming for the interval, a gap longer than the interval ends a read
// even before the whole reply, and from a silent device a read returns nothing after the total
// timeout (the multiplier per byte asked for plus the constant), not before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "open_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using Timeouts = OpenPort;

// With a total timeout of 20 s, a read that returned before it ended on the interval.
TEST_F(Timeouts, AReadReturnsOnceTheReplyStopsArriving) {
  ASSERT_TRUE(serial::SetTimeouts(port, {10, 10, 20000, 5, 1}));
  ASSERT_TRUE(Send({CommGetVeltharIdentifier, 0, 0}));
  Buffer128 reply;
  std::uint32_t read = 0;
  auto start = Clock::now();
  ASSERT_TRUE(serial::Read(port, std::span(reply.bytes).first(CommPacketSize), read));
  EXPECT_EQ(read, 15u);
  EXPECT_LT(MillisecondsSince(start), 20000);
}

TEST_F(Timeouts, AGapLongerThanTheIntervalEndsTheRead) {
  device.Switch({.split_gap_ms = 300});
  ASSERT_TRUE(Send({CommGetBLFirmwareVersion, 0, 0}));
  Buffer128 reply;
  std::uint32_t read = 0;
  ASSERT_TRUE(serial::Read(port, std::span(reply.bytes).first(CommPacketSize), read));
  EXPECT_EQ(read, 2u);
  ASSERT_TRUE(serial::Read(port, std::span(reply.bytes).subspan(2, CommPacketSize), read));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(Bytes(reply.bytes.begin(), reply.bytes.begin() + 4), (Bytes{3, 0, 1, 0x12}));
}

struct SilenceCase {
  const char* name;
  serial::CommTimeouts timeouts;
  std::uint32_t count;
  long long total_ms;  // multiplier x count + constant
};

class SilentDevice : public Timeouts, public ::testing::WithParamInterface<SilenceCase> {};

// The read may end late on a busy machine, never early; it ends.
TEST_P(SilentDevice, AReadGivesUpAfterTheTotalTimeoutWithNothing) {
  const SilenceCase& c = GetParam();
  ASSERT_TRUE(serial::SetTimeouts(port, c.timeouts));
  device.Switch({.silent_after = 0});
  ASSERT_TRUE(Send({CommSetDeviceDefaultState, 0, 0}));
  Buffer128 reply;
  std::uint32_t read = 99;
  auto start = Clock::now();
  EXPECT_TRUE(serial::Read(port, std::span(reply.bytes).first(c.count), read));
  auto elapsed = MillisecondsSince(start);
  EXPECT_EQ(read, 0u);
  EXPECT_GE(elapsed, c.total_ms - 5);
  EXPECT_LT(elapsed, c.total_ms * 3 + 2000);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentDevice,
                         ::testing::Values(SilenceCase{"DeviceTimeouts", DeviceTimeouts, 62, 2620},
                                           SilenceCase{"NoInterval", {0, 20, 100, 0, 0}, 10, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
