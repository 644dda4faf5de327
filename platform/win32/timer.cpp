// Timers on the Win32 message loop.
#include <windows.h>

#include <map>

#include "platform/timer.h"
#include "platform/win32/guarded.h"

namespace ui {

namespace {

// Thread timers carry no window; their id leads back to the timer.
std::map<UINT_PTR, Timer*>& Timers() {
  static std::map<UINT_PTR, Timer*> timers;
  return timers;
}

void CALLBACK OnThreadTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto found = Timers().find(id);
  if (found != Timers().end() && found->second->OnTimer) Guarded(GetActiveWindow(), found->second->OnTimer);
}

}  // namespace

struct Timer::Native {
  UINT_PTR id = 0;
};

Timer::Timer() : native_(std::make_unique<Native>()) {}

Timer::~Timer() { Stop(); }

void Timer::Start(int interval_ms) {
  Stop();
  native_->id = SetTimer(nullptr, 0, static_cast<UINT>(interval_ms), OnThreadTimer);
  if (native_->id) Timers()[native_->id] = this;
}

void Timer::Stop() {
  if (!native_->id) return;
  KillTimer(nullptr, native_->id);
  Timers().erase(native_->id);
  native_->id = 0;
}

bool Timer::Active() const { return native_->id != 0; }

}  // namespace ui
