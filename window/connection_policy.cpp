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
using Decision = ConnectionPolicy::Decision;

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
      connection_ = Connection::Waiting;
      silent_on_ = event.Port;
      return {};
    case Kind::Looked:
      if (connection_ != Connection::Waiting) return {};
      return Seen(event.Port);
    case Kind::CommandEnded:
      command_running_ = false;
      return {};
    case Kind::CommandFailed:
      command_running_ = false;
      // The PRYL may never have left, so the first try comes at once.
      return StartWaiting({{Act::StopWatching}}, true);
    case Kind::Click:
      if (connection_ == Connection::Starting || command_running_) return Answer(Decision::RefuseBusy);
      if (connection_ != Connection::Connected) return Answer(Decision::RefuseWaiting);
      command_running_ = true;
      return {};
    case Kind::Close:
      if (Busy()) {
        close_asked_ = true;
        return Answer(Decision::Later);
      }
      connection_ = Connection::Closed;
      // A failed command has closed the port already; closing it is then a no-op.
      return {{Act::StopTrying}, {Act::StopWatching}, {Act::ClosePort}};
    case Kind::Timer:
      try_due_ = false;
      if (connection_ != Connection::Waiting) return {};
      connection_ = Connection::Trying;
      return {{Act::Try}};
    case Kind::LookTimer:
      look_due_ = false;
      if (connection_ != Connection::Waiting && connection_ != Connection::Trying) return {};
      look_due_ = true;
      // A try running now reads the list itself; the next look is due all the same, also when
      // this one raises.
      if (connection_ == Connection::Trying) return {{Act::LookAfter, look_every_ms_}};
      return {{Act::LookAfter, look_every_ms_}, {Act::Look}};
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
  silent_on_.clear();
  backoff_.Reset();
  try_due_ = true;
  answer.Actions.push_back({Act::TryAfter, at_once ? 0 : backoff_.Next()});
  if (look_every_ms_ > 0 && !look_due_) {
    look_due_ = true;
    answer.Actions.push_back({Act::LookAfter, look_every_ms_});
  }
  return answer;
}

ConnectionPolicy::Answer ConnectionPolicy::Seen(const std::wstring& port) {
  if (port.empty()) silent_on_.clear();
  if (port.empty() || port == silent_on_) return {};
  return StartWaiting({}, true);
}

ConnectionPolicy::Answer ConnectionPolicy::TakeUpPutOff() {
  if (Busy() || connection_ == Connection::Closed) return {};
  if (std::exchange(close_asked_, false)) return {{Act::CloseWindow}};
  Answer answer;
  for (const Event& event : std::exchange(put_off_, {})) {
    Answer more = PortEvent(event);
    answer.Actions.insert(answer.Actions.end(), more.Actions.begin(), more.Actions.end());
  }
  // Where the window looks, a PRYL the list does not hold is tried once a look finds it listed.
  bool unlisted = look_every_ms_ > 0 && silent_on_.empty();
  if (connection_ == Connection::Waiting && !try_due_ && !unlisted) {
    try_due_ = true;
    answer.Actions.push_back({Act::TryAfter, backoff_.Next()});
  }
  return answer;
}
