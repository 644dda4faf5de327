#pragma once
// Puts simulated PRYLs on the memory store's device list the way the serial driver lists attached
// ones, so that discovery finds them: for the demo, the tests and the benches, which are clients
// of the simulator as the program is of a device. The program using it links the memory store.
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "platform/text.h"
#include "simulator/pryl_simulator.h"

namespace simulated {

struct Listed {
  std::string serial;
  std::string port_name;  // as sim::Simulator::PortName() gives it
};

// The list holds these devices, in this order, and nothing else but those it leaves out.
inline void ListDevices(const std::vector<Listed>& devices, std::vector<registry::LeftOut> left_out = {}) {
  std::vector<memory_store::Listing> listings;
  for (const Listed& device : devices)
    listings.push_back({std::wstring(PRYL_VID_PID) + text::WidenAscii(device.serial), text::WidenAscii(device.port_name)});
  memory_store::ListDevices(listings, std::move(left_out));
}

// The path that opens the simulator's port through the serial port backend, such as \\.\pts/3.
inline std::wstring PortPath(const sim::Simulator& device) { return L"\\\\.\\" + text::WidenAscii(device.PortName()); }

// A simulator with the default serial number as the one PRYL on the list.
inline void ListDevice(const sim::Simulator& device) { ListDevices({{sim::Options{}.serial, device.PortName()}}); }

}  // namespace simulated
