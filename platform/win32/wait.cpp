// Waiting on the window's thread: sleeps on an event that nothing signals, so the wait ends by
// its timeout unless window input arrives first; input is handled and the rest of the time is
// waited again.
#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/ui.h"
#include "platform/wait.h"

namespace waiting {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using EventHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// QS_ALLINPUT with the raw-input, touch and pointer bits.
constexpr DWORD AllInput = 0x1CFF;

}  // namespace

void WaitHandlingEvents(std::int32_t milliseconds) {
  EventHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE handles[] = {event.get()};
  // Without an event the wait still ends by input or timeout; it only has no object to wait on.
  DWORD count = event ? 1 : 0;
  std::uint32_t deadline = GetTickCount() + static_cast<std::uint32_t>(milliseconds);
  while (milliseconds > 0) {
    DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(milliseconds), AllInput);
    if (result == WAIT_TIMEOUT) break;
    ui::Application.ProcessMessages();
    milliseconds = static_cast<std::int32_t>(deadline - static_cast<std::uint32_t>(GetTickCount()));
  }
}

}  // namespace waiting
