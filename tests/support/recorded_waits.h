#pragma once
// Waits that return at once and leave an entry in the scripted port's call log; a test can run
// something inside a wait, as a window event handled during the wait would. The window suites'
// waits (tests/window/window_waits.cpp) run the same events and then handle the window's events.
#include <functional>

namespace recorded_waits {

// Runs once, inside the next wait.
void DuringNextWait(std::function<void()> event);
void Reset();
// The event put in the next wait (empty when none), for the wait to run.
std::function<void()> TakeEvent();

}  // namespace recorded_waits
