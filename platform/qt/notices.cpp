// Timers and port notices on Qt's event loop. A hang-up shows as an error condition on the port's
// descriptor, which Qt's exception notifier reports; bytes arriving on an idle port do not wake it,
// so they stay unread for the next exchange.
#include <QSocketNotifier>
#include <QTimer>

#include "platform/port_events.h"
#include "platform/qt/guarded.h"
#include "platform/ui.h"

namespace ui {

struct Timer::Native {
  QTimer timer;
};

Timer::Timer() : native_(std::make_unique<Native>()) {
  QObject::connect(&native_->timer, &QTimer::timeout, [this] {
    if (OnTimer) Guarded(nullptr, OnTimer);
  });
}

Timer::~Timer() = default;

void Timer::Start(int interval_ms) { native_->timer.start(interval_ms); }

void Timer::Stop() { native_->timer.stop(); }

bool Timer::Active() const { return native_->timer.isActive(); }

struct PortNotices::Native {
  port_events::Monitor monitor;
  std::unique_ptr<QSocketNotifier> announcements;
  std::unique_ptr<QSocketNotifier> hang_up;
  // A notifier stopped from its own signal must outlive the signal.
  std::unique_ptr<QSocketNotifier> retired;
};

PortNotices::PortNotices() : native_(std::make_unique<Native>()) {
  int descriptor = native_->monitor.Descriptor();
  if (descriptor < 0) return;
  native_->announcements = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(native_->announcements.get(), &QSocketNotifier::activated, [this] {
    for (const port_events::Event& event : native_->monitor.Take())
      if (OnEvent)
        Guarded(nullptr, [&] { OnEvent({event.Arrived ? PortEvent::Kind::Arrived : PortEvent::Kind::Left, event.PortName}); });
  });
}

PortNotices::~PortNotices() = default;

void PortNotices::Watch(std::uint32_t port) {
  StopWatching();
  native_->retired.reset();
  native_->hang_up = std::make_unique<QSocketNotifier>(static_cast<qintptr>(port), QSocketNotifier::Exception);
  QObject::connect(native_->hang_up.get(), &QSocketNotifier::activated, [this] {
    // The condition lasts; once told is enough.
    native_->hang_up->setEnabled(false);
    if (OnEvent) Guarded(nullptr, [&] { OnEvent({PortEvent::Kind::HungUp, {}}); });
  });
}

void PortNotices::StopWatching() {
  if (!native_->hang_up) return;
  native_->hang_up->setEnabled(false);
  native_->retired = std::move(native_->hang_up);
}

}  // namespace ui
