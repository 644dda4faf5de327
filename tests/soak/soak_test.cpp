// Ten thousand channel commands against a simulated PRYL through the real serial port backend:
// every one answered, every request right on the wire, and the process holding the same
// descriptors and about the same resident memory at the end as once the first thousand were done.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"
#include "device_link/status_lines.h"

namespace {

constexpr int Commands = 10000;
constexpr int Settled = 1000;
constexpr int Batch = 100;
// Allocator noise, well below what 9 000 commands each keeping 64 bytes would add up to.
constexpr long Tolerance = 512L * 1024;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

long ResidentBytes() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(Soak, TenThousandCommandsLeaveDescriptorsAndMemoryAsTheyWere) {
  sim::Simulator device;
  simulated::ListDevice(device);
  std::unique_ptr<TVtPRYL> pryl = VtDiscoverDevice(AnySerialNumber);
  ASSERT_NE(pryl, nullptr);
  device.ClearRequests();

  std::size_t descriptors = 0;
  long resident = 0;
  std::vector<std::vector<std::uint8_t>> expected;
  for (int i = 1; i <= Commands; ++i) {
    // Eight channel selections, then a disable, over and over.
    bool disable = i % 9 == 0;
    std::uint8_t channel = static_cast<std::uint8_t>(i % 8);
    std::int32_t result = disable ? pryl->DisableAllChannels() : pryl->ChangeMuxAddress(channel);
    std::wstring line = StatusLine(result, pryl->LastOutcome(), disable);
    ASSERT_EQ(line, disable ? L"All Channels disabled" : L"Operation successful") << "command " << i;
    expected.push_back(disable ? std::vector<std::uint8_t>{CommSetDeviceDefaultState, 0, 0}
                               : std::vector<std::uint8_t>{CommSetMUXAddress, 0, 1, channel});
    if (i % Batch == 0) {
      ASSERT_EQ(device.Requests(), expected) << "requests up to command " << i;
      device.ClearRequests();
      expected.clear();
    }
    if (i == Settled) {
      descriptors = OpenDescriptors();
      resident = ResidentBytes();
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  long grown = ResidentBytes() - resident;
  EXPECT_LE(grown, Tolerance) << "resident memory grew by " << grown << " bytes over "
                              << Commands - Settled << " commands";
  std::printf("resident memory after %d commands: %ld KiB, after %d: %ld KiB\n", Settled, resident / 1024,
              Commands, (resident + grown) / 1024);
  EXPECT_TRUE(pryl->ClosePort());
  memory_store::Table().Clear();
}

}  // namespace
