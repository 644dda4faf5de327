/*
 * Does nothing on arrival, leaving the window to its own tries.
 */
#include "arrival.h"

namespace bench {

const bool Announced = false;
void AnnounceArrival(const std::wstring&) {}

}  // namespace bench
