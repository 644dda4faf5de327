#pragma once
// The device link's port timeouts with short read totals, for tests of silent devices: a silent
// read gives up in a fraction of a second, yet far above the time a reply takes. The interval
// between bytes stays the device's, since split replies are measured against it.
#include "device_link/VtPRYL.h"

inline serial::CommTimeouts ShortReads() {
  serial::CommTimeouts timeouts = MyCommTimeouts;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 400;
  return timeouts;
}
