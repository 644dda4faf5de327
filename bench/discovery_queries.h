#pragma once
// Discovery's six identification requests and the length of each reply, for its floor: each read
// ends 10 ms after the reply's last byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_link/VtPRYL.h"

namespace bench {

inline constexpr double ReadEndMilliseconds = 10;

struct DiscoveryQuery {
  std::vector<std::uint8_t> request;
  std::size_t reply_size;
};

inline std::vector<DiscoveryQuery> DiscoveryQueries(std::size_t serial_length) {
  return {
      {{CommGetVeltharIdentifier, 0, 0}, 3 + VeltharID.size()},
      {{CommGetModelNumber, 0, 0}, 3 + ModelNumberString.size()},
      {{CommGetSerialNumber, 0, 0}, 3 + serial_length},
      {{CommGetBLFirmwareVersion, 0, 0}, 4},
      {{CommGetAppFirmwareVersion, 0, 0}, 4},
      {{CommGetDeviceHardwareVersion, 0, 0}, 4},
  };
}

}  // namespace bench
