#pragma once
// What the serial port suites start from: the simulated PRYL's port (simulated_device.h), open,
// with the timeouts the device link sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/serial_port.h"
#include "simulated_device.h"

inline constexpr serial::CommTimeouts DeviceTimeouts{10, 10, 2000, 5, 1};

class OpenPort : public ::testing::Test {
 protected:
  void SetUp() override {
    serial::OpenFailure why;
    port = serial::Open(device.PortPath(), why);
    ASSERT_NE(port, serial::InvalidPortHandle) << "open failed: " << static_cast<int>(why);
    ASSERT_TRUE(serial::SetTimeouts(port, DeviceTimeouts));
    TemphDevice = port;
  }
  void TearDown() override {
    if (port != serial::InvalidPortHandle) serial::Close(port);
  }

  bool Send(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t written = 0;
    return serial::Write(port, bytes, written) && written == bytes.size();
  }

  SimulatedDevice device;
  serial::PortHandle port = serial::InvalidPortHandle;
};
