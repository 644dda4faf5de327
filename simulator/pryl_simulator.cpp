/*
 * Plays the device's side of a serial line from a thread of its own. The constructor opens the
 * port on the caller's thread, then starts Run, which sleeps in poll on two descriptors: the port
 * and an eventfd that other threads write to get its attention. Bytes from the port are cut into
 * requests; Handle logs each one, takes a copy of the faults, has Answer build the reply, bends it
 * and sends it. The mutex guards the faults, the request count and the log, while the port's
 * descriptors belong to the simulator's thread once it runs.
 */
#include "simulator/pryl_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "simulator/descriptor.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Reads errno, so it must directly follow the call that failed; a call that returns its error code
// instead has to store it in errno first.
[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

speed_t SpeedOf(std::uint32_t baud) {
  static constexpr std::array<std::pair<std::uint32_t, speed_t>, 17> speeds{{
      {50, B50}, {300, B300}, {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
      {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
      {460800, B460800}, {500000, B500000}, {921600, B921600}, {1000000, B1000000},
      {2000000, B2000000}, {4000000, B4000000},
  }};
  for (auto [number, speed] : speeds)
    if (number == baud) return speed;
  throw std::invalid_argument("unsupported baud rate " + std::to_string(baud));
}

tcflag_t SizeOf(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
  }
  throw std::invalid_argument("data bits must be 5 to 8");
}

// Bytes that a reader cannot take for a reply: an impossible status and a length byte that
// reaches far past the packet.
constexpr std::array<std::uint8_t, 6> Garbage{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA};

// The commands the device answers, by their numbers on the wire; any other number is an
// unknown command to it.
enum Command : std::uint8_t {
  GetIdentifier = 1,
  GetModelNumber = 2,
  GetBootloaderVersion = 3,
  GetSoftwareVersion = 4,
  GetHardwareVersion = 5,
  SetDefaultState = 6,  // all channels off
  SetMuxAddress = 9,    // one data byte: the channel, 0 to 7
  GetSerialNumber = 11,
};

// Answer looks here before anything else, so a command added to the enum but not to this list is
// still answered with status 1.
constexpr std::array<std::uint8_t, 8> KnownCommands{GetIdentifier, GetModelNumber, GetBootloaderVersion,
                                                    GetSoftwareVersion, GetHardwareVersion, SetDefaultState,
                                                    SetMuxAddress, GetSerialNumber};

constexpr std::uint8_t StatusOk = 0;
constexpr std::uint8_t StatusUnknownCommand = 1;
constexpr std::uint8_t StatusBadDataSize = 2;

}  // namespace

struct Simulator::State {
  explicit State(Options o) : options(std::move(o)) {}

  void Open();
  void OpenTty();
  void SetLine(int fd) const;
  void Run();
  void Lost(Bytes& pending);
  void Handle(const Bytes& request);
  Bytes Answer(const Bytes& request) const;
  bool Send(std::span<const std::uint8_t> bytes);
  bool Pause(std::uint32_t ms);
  void WaitUntilRead();
  bool HangUpDue();
  void HangUp();
  void Wake() const;

  // Not changed after construction, which is why both threads read it without the mutex.
  Options options;
  std::string path;
  Descriptor master;
  // Held for the simulator's whole life: the line settings stay, and the master never sees the
  // hang-up that the last slave closing would give between two openers.
  Descriptor slave;
  Descriptor wake;
  // Set by the destructor and read by the simulator's thread outside the mutex, hence atomic.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  Faults faults;
  // Kept apart from requests.size() because the two are reset separately: SetFaults restarts this
  // count and keeps the log, ClearRequests empties the log and keeps this count.
  std::uint32_t counted = 0;  // requests since the faults were set
  std::vector<Bytes> requests;

  std::thread thread;
};

void Simulator::State::Open() {
  wake = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) Fail("eventfd");
  if (!options.tty.empty()) {
    path = options.tty;
    OpenTty();
    if (master.get() < 0) Fail("open tty");
    return;
  }
  // O_NONBLOCK lets a write to a full buffer return EAGAIN, so Send can wait in poll instead of
  // being stuck in write. O_NOCTTY keeps the port from becoming the process's controlling
  // terminal.
  master = Descriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (master.get() < 0) Fail("posix_openpt");
  // The slave cannot be opened while it is locked, so grantpt and unlockpt come before the open
  // below.
  if (::grantpt(master.get()) != 0) Fail("grantpt");
  if (::unlockpt(master.get()) != 0) Fail("unlockpt");
  std::array<char, 128> name{};
  if (int e = ::ptsname_r(master.get(), name.data(), name.size()); e != 0) {
    // ptsname_r returns its error number, and Fail looks only at errno.
    errno = e;
    Fail("ptsname_r");
  }
  path = name.data();
  slave = Descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (slave.get() < 0) Fail("open slave");
  SetLine(slave.get());
}

// A served terminal takes the master's place: requests are read from it and replies written to it.
// It starts cooked with echo on, which would send every request straight back to the host.
void Simulator::State::OpenTty() {
  // A failed open is left as a negative descriptor for the caller to judge: Open throws on it,
  // Lost tries again.
  master = Descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (master.get() >= 0) SetLine(master.get());
}

void Simulator::State::SetLine(int fd) const {
  termios line{};
  if (::tcgetattr(fd, &line) != 0) Fail("tcgetattr");
  ::cfmakeraw(&line);
  // The size is a field of two bits, not a flag: CS7 put on top of the CS8 that cfmakeraw sets
  // would still read as CS8. Clearing PARODD makes the parity even once PARENB is set.
  line.c_cflag &= ~(CSIZE | PARENB | PARODD);
  line.c_cflag |= SizeOf(options.data_bits) | CREAD | CLOCAL;
  if (options.parity) line.c_cflag |= PARENB;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  speed_t speed = SpeedOf(options.baud);
  if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0) Fail("cfsetspeed");
  if (::tcsetattr(fd, TCSANOW, &line) != 0) Fail("tcsetattr");
  // tcsetattr succeeds when it could make any of the changes, so the settings are read back to
  // learn whether size and parity really took.
  termios set{};
  if (::tcgetattr(fd, &set) != 0) Fail("tcgetattr");
  if ((set.c_cflag & (CSIZE | PARENB)) != (line.c_cflag & (CSIZE | PARENB)))
    throw std::invalid_argument(path + " holds only 8 data bits and no parity");
}

// Wakes add up in the eventfd's counter until one read takes them all, so three calls in a row may
// end just one poll. No wake is lost by this, since Run checks its conditions again before it
// sleeps.
void Simulator::State::Wake() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
}

void Simulator::State::Run() {
  Bytes pending;
  std::array<std::uint8_t, 512> chunk{};
  while (!stopping) {
    // Checked before each sleep, so a hang_up_after of 0 takes effect as soon as the wake from
    // SetFaults ends the poll, without a request.
    if (HangUpDue()) HangUp();
    // poll skips negative descriptors, so after a hang-up the loop sleeps here until it is woken.
    std::array<pollfd, 2> fds{{{wake.get(), POLLIN, 0}, {master.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
      // Back to the top to look at stopping and the hang-up first; bytes waiting on the port stay
      // there for the next poll.
      continue;
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = ::read(master.get(), chunk.data(), chunk.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        Lost(pending);
        continue;
      }
      // One read may end inside a request or hold several. With 9 0 1 5 1 0 0 pending, the third
      // byte is 1, so the first request takes 4 bytes; the 1 0 0 left over is a whole request with
      // no data.
      pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
      // A request is command, status, N and N data bytes; nothing else marks its end.
      while (pending.size() >= 3 && pending.size() >= 3u + pending[2]) {
        Bytes request(pending.begin(), pending.begin() + 3 + pending[2]);
        pending.erase(pending.begin(), pending.begin() + 3 + pending[2]);
        Handle(request);
        // Handle may have pulled the plug; requests still pending behind that one are then neither
        // logged nor answered.
        if (stopping || master.get() < 0) break;
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Reached only without POLLIN, so bytes that came before the hang-up are read first.
      Lost(pending);
    }
  }
}

// The far end went away. A pseudo-terminal is unplugged for good; a served terminal is opened
// again (a USB gadget's is hung up at each unplug), so the device answers when it is plugged back.
void Simulator::State::Lost(Bytes& pending) {
  // Half a request from before the loss must not be joined to the first bytes after it.
  pending.clear();
  if (options.tty.empty()) {
    HangUp();
    return;
  }
  master.Reset();
  while (master.get() < 0 && Pause(50)) {
    try {
      OpenTty();
    } catch (const std::exception&) {
      // The open may have worked and SetLine thrown; without this reset the loop would end with a
      // port whose settings are wrong.
      master.Reset();
    }
  }
}

// Expects a whole request of at least three bytes, as Run cuts them. The reply repeats the
// command, then gives status, length and data: the default model goes out as 2, 0, 8 and the eight
// characters of PRX-6120.
Bytes Simulator::State::Answer(const Bytes& request) const {
  std::uint8_t command = request[0];
  std::uint8_t n = request[2];
  auto reply = [&](std::uint8_t status, std::span<const std::uint8_t> data = {}) {
    Bytes bytes{command, status, static_cast<std::uint8_t>(data.size())};
    std::ranges::copy(data, std::back_inserter(bytes));
    return bytes;
  };
  auto text = [&](const std::string& value) {
    // The length must fit its one byte, so a text of 300 bytes is cut to its first 255.
    auto size = std::min<std::size_t>(value.size(), 255);
    return reply(StatusOk, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), size));
  };
  auto byte = [&](std::uint8_t value) { return reply(StatusOk, std::span(&value, 1)); };

  if (std::ranges::find(KnownCommands, command) == KnownCommands.end()) return reply(StatusUnknownCommand);
  std::uint8_t expected = command == SetMuxAddress ? 1 : 0;
  if (n != expected) return reply(StatusBadDataSize);
  switch (command) {
    case GetIdentifier: return text(options.identity);
    case GetModelNumber: return text(options.model);
    case GetBootloaderVersion: return byte(options.bootloader_version);
    case GetSoftwareVersion: return byte(options.software_version);
    case GetHardwareVersion: return byte(options.hardware_version);
    // The size check above has made sure that request[3] exists. A channel above 7 gets the same
    // status as a wrong data size.
    case SetMuxAddress: return reply(request[3] <= 7 ? StatusOk : StatusBadDataSize);
    case GetSerialNumber: return text(options.serial);
    default: return reply(StatusOk);
  }
}

void Simulator::State::Handle(const Bytes& request) {
  Faults now;
  std::uint32_t index;
  {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    // The index and the faults are taken under one lock, so a request is never counted under one
    // set of faults and answered under another.
    index = counted++;
    now = faults;
  }
  arrived.notify_all();
  // Called with the mutex released, so the callback may itself call Requests or SetFaults. New
  // faults set there shape the next reply, as this request already has its copy.
  if (options.on_request) options.on_request(request);

  std::uint8_t command = request[0];
  // The index starts at 0: with silent_after at 2, requests 0 and 1 are answered and number 2 is
  // the first to get nothing.
  bool silent = (now.silent_after && index >= *now.silent_after) || now.silent_command == command;
  if (!silent) {
    Bytes reply = Answer(request);
    if (auto status = now.status.find(command); status != now.status.end()) reply[1] = status->second;
    // The order of these faults matters: garbage replaces a changed status, a claimed length is
    // written into the garbage too, and the cut comes last, while reply[2] is sure to exist. The
    // cut never lengthens a reply.
    if (now.garbage) reply.assign(Garbage.begin(), Garbage.end());
    if (now.length_byte) reply[2] = *now.length_byte;
    if (now.short_reply) reply.resize(std::min<std::size_t>(reply.size(), *now.short_reply));
    if (!Pause(now.delay_ms)) return;
    if (now.split_gap_ms && reply.size() > 1) {
      // An 11-byte reply goes out as 5 bytes, the gap, then 6.
      auto first = std::span<const std::uint8_t>(reply).first(reply.size() / 2);
      if (!Send(first) || !Pause(*now.split_gap_ms)) return;
      Send(std::span<const std::uint8_t>(reply).subspan(first.size()));
    } else {
      Send(reply);
    }
  }
  // Silent requests count as well, so the plug can be pulled after a request that got no answer.
  if (HangUpDue()) {
    WaitUntilRead();
    HangUp();
  }
}

bool Simulator::State::HangUpDue() {
  std::lock_guard lock(mutex);
  return master.get() >= 0 && faults.hang_up_after && counted >= *faults.hang_up_after;
}

// Pulls the plug: the reader of the slave sees what an unplugged device gives it.
void Simulator::State::HangUp() {
  master.Reset();
  slave.Reset();
}

// The last reply must reach the reader before the plug is pulled: a hang-up discards what the
// slave has not yet read.
void Simulator::State::WaitUntilRead() {
  // The limit keeps a reader that never reads from holding up the hang-up for good.
  auto deadline = Clock::now() + std::chrono::seconds(3);
  int unread = 0;
  while (!stopping && Clock::now() < deadline && ::ioctl(slave.get(), FIONREAD, &unread) == 0 && unread > 0)
    Pause(5);
  Pause(50);
}

// Waits ms milliseconds; false when the simulator is stopping.
bool Simulator::State::Pause(std::uint32_t ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!stopping) {
    // Rounded up so the wait does not end early: 0.4 ms left polls for 1 ms, where rounding down
    // would give 0. A wake in between only leads back here with the time that remains.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd fd{wake.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) > 0) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
    }
  }
  return false;
}

bool Simulator::State::Send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && !stopping && master.get() >= 0) {
    ssize_t n = ::write(master.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    std::array<pollfd, 2> fds{{{wake.get(), POLLIN, 0}, {master.get(), POLLOUT, 0}}};
    ::poll(fds.data(), fds.size(), 100);
  }
  return bytes.empty();
}

Simulator::Simulator(Options options) : state_(std::make_unique<State>(std::move(options))) {
  // Errors from opening are thrown to the caller here, before there is a thread to join.
  state_->Open();
  state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

Simulator::~Simulator() {
  // The flag must be set before the wake; the other way round, the thread could use up the wake,
  // see no stop and go back to sleep, and join would never return.
  state_->stopping = true;
  state_->Wake();
  state_->thread.join();
}

const std::string& Simulator::PortPath() const { return state_->path; }

std::string Simulator::PortName() const {
  std::string_view path = state_->path;
  constexpr std::string_view dev = "/dev/";
  // /dev/pts/3 becomes pts/3; a path outside /dev is returned whole.
  if (path.starts_with(dev)) path.remove_prefix(dev.size());
  return std::string(path);
}

void Simulator::SetFaults(Faults faults) {
  if (!state_->options.tty.empty() && faults.hang_up_after)
    throw std::invalid_argument("a served terminal cannot hang up: unplug its device instead");
  {
    std::lock_guard lock(state_->mutex);
    state_->faults = std::move(faults);
    state_->counted = 0;
  }
  state_->Wake();
}

std::vector<std::vector<std::uint8_t>> Simulator::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void Simulator::ClearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

// Counts what the log holds now, so requests that came before the call are included and those
// removed by ClearRequests are not.
bool Simulator::WaitForRequests(std::size_t n, std::uint32_t timeout_ms) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return state_->requests.size() >= n; });
}

}  // namespace sim
