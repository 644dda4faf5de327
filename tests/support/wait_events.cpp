/*
 * Holds one event for the next wait; taking it empties the slot before it runs, so a wait inside
 * the event does not run it again.
 */
#include <utility>

#include "recorded_waits.h"

namespace recorded_waits {

namespace {
std::function<void()> pending;
}

void DuringNextWait(std::function<void()> event) { pending = std::move(event); }
void Reset() { pending = nullptr; }
std::function<void()> TakeEvent() { return std::exchange(pending, nullptr); }

}  // namespace recorded_waits
