#include "recorded_waits.h"

#include <string>
#include <utility>

#include "platform/wait.h"
#include "scripted_port.h"

namespace recorded_waits {

namespace {
std::function<void()> pending;
}

void DuringNextWait(std::function<void()> event) { pending = std::move(event); }
void Reset() { pending = nullptr; }

}  // namespace recorded_waits

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds) {
  scripted_port::Log().push_back({"wait " + std::to_string(milliseconds), serial::InvalidPortHandle, {}});
  if (auto event = std::exchange(recorded_waits::pending, nullptr)) event();
}

}  // namespace waiting
