#pragma once
// How the reconnect bench tells the window that its PRYL is back: an announcement as udev's
// monitor makes it, or nothing, where the window has to find it by its looks at the device list.
#include <string>

namespace bench {

// Whether this build announces arrivals.
extern const bool Announced;
void AnnounceArrival(const std::wstring& port_name);

}  // namespace bench
