// Timers on Qt's event loop.
#include <QTimer>

#include "platform/qt/guarded.h"
#include "platform/timer.h"

namespace ui {

struct Timer::Native {
  QTimer timer;
};

Timer::Timer() : native_(std::make_unique<Native>()) {
  QObject::connect(&native_->timer, &QTimer::timeout, [this] {
    // OnTimer is read at each tick, so it may be assigned after construction; an error it raises
    // does not stop the timer.
    if (OnTimer) Guarded(nullptr, OnTimer);
  });
}

Timer::~Timer() = default;

// Starting a running timer begins its interval anew.
void Timer::Start(int interval_ms) { native_->timer.start(interval_ms); }

void Timer::Stop() { native_->timer.stop(); }

bool Timer::Active() const { return native_->timer.isActive(); }

}  // namespace ui
