#pragma once
// The window suites' waits: they handle the window's events as the program's do, and first run
// what a test put in the next wait, straight inside it, as an event handled there would run (a
// click or a close during a command, an error a handler raises).
#include <functional>

namespace window_waits {

// Runs once, inside the next wait.
void DuringNextWait(std::function<void()> event);
void Reset();

}  // namespace window_waits
