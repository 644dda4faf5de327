#include "window_waits.h"

#include <QTest>
#include <utility>

#include "platform/wait.h"

namespace window_waits {

namespace {
std::function<void()> pending;
}

void DuringNextWait(std::function<void()> event) { pending = std::move(event); }
void Reset() { pending = nullptr; }

}  // namespace window_waits

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds) {
  if (auto event = std::exchange(window_waits::pending, nullptr)) event();
  if (milliseconds > 0) QTest::qWait(milliseconds);
}

}  // namespace waiting
