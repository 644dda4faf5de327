#pragma once
// Puts PRYLs on the memory store's device list the way the serial driver lists attached ones, so
// that discovery finds simulated devices. The program using it links the memory store.
#include <string>
#include <string_view>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "simulator/pryl_simulator.h"

namespace sim {

struct Listed {
  std::string serial;
  std::string port_name;  // as Simulator::PortName() gives it
};

// The list holds these devices, in this order, and nothing else.
inline void ListDevices(const std::vector<Listed>& devices) {
  auto wide = [](std::string_view text) { return std::wstring(text.begin(), text.end()); };
  std::vector<memory_store::Listing> listings;
  for (const Listed& device : devices)
    listings.push_back({std::wstring(PRYL_VID_PID) + wide(device.serial), wide(device.port_name)});
  memory_store::ListDevices(listings);
}

// A simulator with the default serial number as the one PRYL on the list.
inline void ListDevice(const Simulator& device) { ListDevices({{Options{}.serial, device.PortName()}}); }

}  // namespace sim
