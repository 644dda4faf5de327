/*
 * Decides how the window keeps its connection, without touching device, timer or window: Tell
 * takes an event, updates the state and returns the actions to carry out in order. A lost
 * connection goes from Connected to Waiting, then through Trying back to Connected or Waiting.
 * Port notices that come at a busy time are kept in put_off_ until HandlerEnded, which also
 * schedules the try after a failed one.
 */
#include "window/connection_policy.h"

#include <utility>

// Doubles the wait up to the longest. Comparing with half of it avoids overflow: from 300 with a
// longest of 1000 the waits are 300, 600, 1000, 1000.
int Backoff::Next() {
  int wait = next_ms_;
  next_ms_ = next_ms_ > longest_ms_ / 2 ? longest_ms_ : 2 * next_ms_;
  return wait;
}

using Kind = ConnectionPolicy::Event::Kind;
using Act = ConnectionPolicy::Action::Kind;

ConnectionPolicy::Answer ConnectionPolicy::Tell(const Event& event) {
  switch (event.What) {
    case Kind::Started:
      connection_ = Connection::Connected;
      port_ = event.Port;
      return {};
    case Kind::StartFailed:
      connection_ = Connection::Closed;
      return {};
    case Kind::PortArrived:
    case Kind::PortLeft:
    case Kind::HungUp:
      if (connection_ == Connection::Closed) return {};
      if (Busy()) {
        put_off_.push_back(event);
        return {};
      }
      return PortEvent(event);
    case Kind::TryFound:
      connection_ = Connection::Connected;
      port_ = event.Port;
      return {{Act::Reconnected}};
    case Kind::TryFailed:
      // No timer is asked for here; TakeUpPutOff does that when the handler ends.
      connection_ = Connection::Waiting;
      return {};
    case Kind::CommandEnded:
      command_running_ = false;
      return {};
    case Kind::CommandFailed:
      command_running_ = false;
      // The PRYL may never have left, so the first try comes at once.
      return StartWaiting({{Act::StopWatching}}, true);
    case Kind::Click:
      if (connection_ == Connection::Starting || command_running_) return {{Act::RefuseBusy}};
      if (connection_ != Connection::Connected) return {{Act::RefuseWaiting}};
      command_running_ = true;
      return {{Act::RunCommand}};
    case Kind::Close:
      if (Busy()) {
        close_asked_ = true;
        return {{Act::CloseLater}};
      }
      connection_ = Connection::Closed;
      return {{Act::CloseNow}};
    case Kind::Timer:
      try_due_ = false;
      // A timer that fires after the state has changed is ignored.
      if (connection_ != Connection::Waiting) return {};
      connection_ = Connection::Trying;
      return {{Act::Try}};
    case Kind::HandlerEnded:
      return TakeUpPutOff();
  }
  return {};
}

ConnectionPolicy::Answer ConnectionPolicy::PortEvent(const Event& event) {
  bool ours_left = event.What == Kind::HungUp || (event.What == Kind::PortLeft && event.Port == port_);
  if (ours_left && connection_ == Connection::Connected) return StartWaiting({{Act::Unplugged}}, false);
  // Tried from the event loop, so that a try never nests in another handler.
  if (event.What == Kind::PortArrived && connection_ == Connection::Waiting) return StartWaiting({}, true);
  return {};
}

ConnectionPolicy::Answer ConnectionPolicy::StartWaiting(Answer answer, bool at_once) {
  connection_ = Connection::Waiting;
  backoff_.Reset();
  try_due_ = true;
  // A try at once leaves the backoff untouched, so the next one gets its first wait.
  answer.push_back({Act::TryAfter, at_once ? 0 : backoff_.Next()});
  return answer;
}

ConnectionPolicy::Answer ConnectionPolicy::TakeUpPutOff() {
  if (Busy() || connection_ == Connection::Closed) return {};
  // A close goes before put-off notices; clearing the flag makes it be asked for once.
  if (std::exchange(close_asked_, false)) return {{Act::CloseWindow}};
  Answer answer;
  for (const Event& event : std::exchange(put_off_, {})) {
    Answer more = PortEvent(event);
    answer.insert(answer.end(), more.begin(), more.end());
  }
  // A put-off arrival may just have scheduled a try; then no second one is added.
  if (connection_ == Connection::Waiting && !try_due_) {
    try_due_ = true;
    answer.push_back({Act::TryAfter, backoff_.Next()});
  }
  return answer;
}
