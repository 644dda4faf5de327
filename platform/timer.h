#pragma once
// The toolkit's timer. Backends: win32 (thread timers on the message loop) and qt (QTimer).
// An error its handler raises is shown as the toolkit shows a handler's (platform/ui.h).
#include <functional>
#include <memory>

namespace ui {

// Runs OnTimer from the event loop about every interval while started, also while a wait
// handles events.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Start(int interval_ms);
  void Stop();
  bool Active() const;
  std::function<void()> OnTimer;

  struct Native;

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace ui
