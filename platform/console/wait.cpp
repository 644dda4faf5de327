// Waits for programs without a window: there are no events to handle, so a plain sleep does.
#include <chrono>
#include <thread>

#include "platform/wait.h"

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace waiting
