#pragma once
// Waiting on one descriptor with poll(): restarted after a signal with the time that is left, and
// never woken early, so a deadline holds however often the process is interrupted.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

namespace poll_wait {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A deadline that may be absent (no limit), in the form poll() takes.
class Deadline {
 public:
  static Deadline Never() { return Deadline(std::nullopt); }
  static Deadline After(std::uint64_t ms) { return Deadline(Clock::now() + Milliseconds(ms)); }
  bool Passed() const { return at_ && Clock::now() >= *at_; }
  Deadline Sooner(const Deadline& other) const {
    if (!at_) return other;
    if (!other.at_) return *this;
    return Deadline(std::min(*at_, *other.at_));
  }
  // Milliseconds left for poll(), rounded up so that a wake-up is never early; -1 for no limit.
  int PollTimeout() const {
    if (!at_) return -1;
    auto left = std::chrono::ceil<Milliseconds>(*at_ - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
  }

 private:
  explicit Deadline(std::optional<Clock::time_point> at) : at_(at) {}
  std::optional<Clock::time_point> at_;
};

enum class Outcome { Ready, TimedOut, HungUp, Failed };

// Waits until the descriptor is ready for events or the deadline passes. HungUp (errno EIO) is
// a peer gone, which a hung-up tty reports along with POLLIN; Failed leaves errno set.
inline Outcome Until(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, deadline.PollTimeout());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Outcome::Failed;
    if (entry.revents & (POLLHUP | POLLERR)) {
      errno = EIO;
      return Outcome::HungUp;
    }
    if (entry.revents & POLLNVAL) {
      errno = EBADF;
      return Outcome::Failed;
    }
    if (entry.revents & events) return Outcome::Ready;
    if (n == 0 && deadline.Passed()) return Outcome::TimedOut;
  }
}

// Whether the descriptor turns readable within timeout_ms; a hung-up peer counts, so that the
// read which follows sees it.
inline bool Readable(int fd, int timeout_ms) {
  Outcome outcome = Until(fd, POLLIN, Deadline::After(static_cast<std::uint64_t>(std::max(timeout_ms, 0))));
  return outcome == Outcome::Ready || outcome == Outcome::HungUp;
}

}  // namespace poll_wait
