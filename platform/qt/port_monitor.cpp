// The port events on Qt's event loop, from the port events' monitor the program links. A hang-up
// shows as an error condition on the port's descriptor, which Qt's exception notifier reports;
// bytes arriving on an idle port do not wake it, so they stay unread for the next exchange.
#include <QSocketNotifier>

#include "platform/port_events.h"
#include "platform/port_monitor.h"
#include "platform/qt/guarded.h"

namespace ui {

struct PortMonitor::Native {
  port_events::Monitor monitor;
  std::unique_ptr<QSocketNotifier> announcements;
  std::unique_ptr<QSocketNotifier> hang_up;
  // A notifier stopped from its own signal must outlive the signal.
  std::unique_ptr<QSocketNotifier> retired;
};

PortMonitor::PortMonitor() : native_(std::make_unique<Native>()) {
  int descriptor = native_->monitor.Descriptor();
  if (descriptor < 0) return;
  native_->announcements = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(native_->announcements.get(), &QSocketNotifier::activated, [this] {
    for (const port_events::Event& event : native_->monitor.Take())
      if (OnEvent) Guarded(nullptr, [&] { OnEvent(event); });
  });
}

PortMonitor::~PortMonitor() = default;

void PortMonitor::Watch(std::uint32_t port) {
  StopWatching();
  native_->retired.reset();
  native_->hang_up = std::make_unique<QSocketNotifier>(static_cast<qintptr>(port), QSocketNotifier::Exception);
  QObject::connect(native_->hang_up.get(), &QSocketNotifier::activated, [this] {
    // The condition lasts; once told is enough.
    native_->hang_up->setEnabled(false);
    if (OnEvent) Guarded(nullptr, [&] { OnEvent({port_events::Event::Kind::HungUp, {}}); });
  });
}

bool PortMonitor::Announces() const { return native_->announcements != nullptr; }

void PortMonitor::StopWatching() {
  if (!native_->hang_up) return;
  native_->hang_up->setEnabled(false);
  native_->retired = std::move(native_->hang_up);
}

}  // namespace ui
