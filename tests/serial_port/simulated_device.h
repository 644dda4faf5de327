#pragma once
// The simulated PRYL a serial port suite talks to through the system's backend: in the suite's
// own process on Linux (simulated_device_linux.cpp); pryl-sim on the COM port that
// tests/support/with-simulator.sh links in the Wine prefix on Windows (simulated_device_win32.cpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/pryl_simulator.h"

class SimulatedDevice {
 public:
  SimulatedDevice();
  ~SimulatedDevice();  // every fault off again
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  // As serial::Open takes it.
  std::wstring PortPath() const;
  // These faults from now on, in place of those before; taken in before it returns.
  void Switch(const sim::Faults& faults);
  // Every request received so far, as the bytes on the wire.
  std::vector<std::vector<std::uint8_t>> Requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
