#pragma once
// The substitute store that tests and the demo fill before discovery runs.
#include <string>
#include <vector>

#include "platform/memory/key_table.h"

namespace memory_store {

registry::KeyTable& Table();

// One attached device as the serial driver lists it.
struct Listing {
  std::wstring InstanceId;  // such as USB\VID_7A3E&PID_4C19\ followed by the serial number
  std::wstring PortName;
};

// Makes the table the serial driver's list of these devices, in this order, and nothing else.
void ListDevices(const std::vector<Listing>& devices);

}  // namespace memory_store
