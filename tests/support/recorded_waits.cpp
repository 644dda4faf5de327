/*
 * Logs each wait before running the event held for it, so the port calls that event makes come
 * after the wait in the log.
 */
#include "recorded_waits.h"

#include <string>

#include "platform/wait.h"
#include "scripted_port.h"

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds) {
  scripted_port::Log().push_back({"wait " + std::to_string(milliseconds), serial::InvalidPortHandle, {}});
  if (auto event = recorded_waits::TakeEvent()) event();
}

}  // namespace waiting
