/*
 * Passes an arriving port's name to the platform's announcer, flagged true.
 */
#include "arrival.h"
#include "platform/announced/announce.h"

namespace bench {

// Makes the reconnect bench count announcement latency in its floor.
const bool Announced = true;
void AnnounceArrival(const std::wstring& port_name) { announced::Announce(true, port_name); }

}  // namespace bench
