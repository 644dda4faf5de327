// The window suites' waits: they run what a test put in the next wait (recorded_waits), straight
// inside it as an event handled there would run (a click or a close during a command, an error a
// handler raises), then handle the window's events as the program's waits do.
#include <QTest>

#include "platform/wait.h"
#include "support/recorded_waits.h"

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds) {
  if (auto event = recorded_waits::TakeEvent()) event();
  if (milliseconds > 0) QTest::qWait(milliseconds);
}

}  // namespace waiting
