#pragma once
// Waits that return at once and leave an entry in the scripted port's call log; a test can run
// something inside a wait, as a window event handled during the wait would.
#include <functional>

namespace recorded_waits {

// Runs once, inside the next wait.
void DuringNextWait(std::function<void()> event);
void Reset();

}  // namespace recorded_waits
