// The serial port on a POSIX tty: opened by a Windows-style device path, made exclusive, put in
// raw mode, and read and written with the Windows port timeouts emulated over poll(). The speeds
// above 230400 and mark and space parity (CMSPAR) are named as Linux names them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/posix/device_path.h"
#include "platform/posix/poll_wait.h"
#include "platform/serial_port.h"
#include "platform/text.h"

namespace serial {
namespace {

using poll_wait::Deadline;
using poll_wait::Outcome;

constexpr std::uint32_t MaxDword = 0xFFFFFFFFu;

// Timeouts of each open port; a handle missing here was never opened by us or is closed.
std::mutex ports_mutex;
std::map<int, CommTimeouts> ports;

std::optional<CommTimeouts> TimeoutsOf(PortHandle port) {
  std::lock_guard lock(ports_mutex);
  auto found = ports.find(static_cast<int>(port));
  if (found == ports.end()) {
    errno = EBADF;
    return std::nullopt;
  }
  return found->second;
}

OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return OpenFailure::NotFound;
    case EACCES:
    case EPERM: return OpenFailure::PermissionDenied;
    case ELOOP: return OpenFailure::LinkLoop;
    case EBUSY:
    case EWOULDBLOCK: return OpenFailure::InUse;
    default: return OpenFailure::Other;
  }
}

// cdc_acm starts a port cooked, with echo on: make it raw, leaving speed, size and parity as
// they are, since those are only ever checked.
bool MakeRaw(int fd) {
  termios line{};
  if (::tcgetattr(fd, &line) != 0) return false;
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &line) == 0;
}

std::optional<std::uint32_t> BaudOf(speed_t speed) {
  static constexpr std::array<std::pair<speed_t, std::uint32_t>, 31> speeds{{
      {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
      {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
      {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600},
      {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
      {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
      {B0, 0},
  }};
  for (auto [constant, number] : speeds)
    if (constant == speed) return number;
  return std::nullopt;
}

// Parity as Windows numbers it: 0 none, 1 odd, 2 even, 3 mark, 4 space.
std::uint8_t ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return 0;
  if (cflag & CMSPAR) return (cflag & PARODD) ? 3 : 4;
  return (cflag & PARODD) ? 1 : 2;
}

std::uint8_t ByteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

Deadline TotalDeadline(std::uint32_t multiplier, std::uint32_t constant, std::size_t count) {
  std::uint64_t total = std::uint64_t{multiplier} * count + constant;
  return total == 0 ? Deadline::Never() : Deadline::After(total);
}

// The errors of an ioctl that the kernel or the emulator does not know.
bool Unanswered(int error) { return error == ENOTTY || error == ENOSYS || error == EINVAL; }

}  // namespace

std::wstring PortNameOf(std::string_view device, OpenFailure& why) {
  std::error_code error;
  std::filesystem::path node = std::filesystem::canonical(std::filesystem::path(device), error);
  if (error) {
    why = error.value() == EACCES || error.value() == ELOOP ? FailureOf(error.value()) : OpenFailure::NotFound;
    return {};
  }
  constexpr std::string_view dev = "/dev/";
  std::string resolved = node.string();
  if (!resolved.starts_with(dev) || resolved.size() == dev.size() || !std::filesystem::is_character_file(node, error)) {
    why = OpenFailure::BadName;
    return {};
  }
  why = OpenFailure::None;
  return text::FromUtf8(std::string_view(resolved).substr(dev.size()));
}

PortHandle Open(std::wstring_view path, OpenFailure& why) {
  auto device = device_path::DevicePathOf(path);
  if (!device) {
    why = OpenFailure::BadName;
    return InvalidPortHandle;
  }
  int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = FailureOf(errno);
    return InvalidPortHandle;
  }
  auto fail = [&](OpenFailure failure) {
    ::close(fd);
    why = failure;
    return InvalidPortHandle;
  };
  termios probe{};
  if (::tcgetattr(fd, &probe) != 0) return fail(OpenFailure::Other);
  // Root's open passes another program's TIOCEXCL: the flag itself says the port is taken, and
  // this fd is closed without a write and without TIOCNXCL, which would clear the flag for all.
  // Where the kernel or an emulator (qemu-user) cannot say, the port is taken all the same: the
  // flock and TIOCEXCL below still guard it.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 && !Unanswered(errno)) return fail(OpenFailure::Other);
  if (exclusive) return fail(OpenFailure::InUse);
  // Two openers must not share the device as Windows share mode 0 forbids. TIOCEXCL stops
  // others opening the tty at all, but root passes it; the flock binds root as well, and is
  // taken first so that a failed open leaves the holder's TIOCEXCL alone.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? OpenFailure::InUse : OpenFailure::Other);
  if (::ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd)) return fail(OpenFailure::Other);
  {
    std::lock_guard lock(ports_mutex);
    ports[fd] = CommTimeouts{};
  }
  why = OpenFailure::None;
  return static_cast<PortHandle>(fd);
}

bool GetLineSettings(PortHandle port, LineSettings& settings) {
  if (!TimeoutsOf(port)) return false;
  termios line{};
  if (::tcgetattr(static_cast<int>(port), &line) != 0) return false;
  auto baud = BaudOf(::cfgetospeed(&line));
  if (!baud) return false;
  settings.BaudRate = *baud;
  settings.ByteSize = ByteSizeOf(line.c_cflag);
  settings.Parity = ParityOf(line.c_cflag);
  return true;
}

bool SetTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  std::lock_guard lock(ports_mutex);
  auto found = ports.find(static_cast<int>(port));
  if (found == ports.end()) return false;
  found->second = timeouts;
  return true;
}

bool Flush(PortHandle port) {
  if (!TimeoutsOf(port)) return false;
  while (::tcdrain(static_cast<int>(port)) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool Write(PortHandle port, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
  written = 0;
  auto timeouts = TimeoutsOf(port);
  if (!timeouts) return false;
  int fd = static_cast<int>(port);
  Deadline deadline = TotalDeadline(timeouts->WriteTotalTimeoutMultiplier, timeouts->WriteTotalTimeoutConstant, bytes.size());
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    switch (poll_wait::Until(fd, POLLOUT, deadline)) {
      case Outcome::Ready: break;
      case Outcome::TimedOut: return true;
      case Outcome::HungUp:
      case Outcome::Failed: return false;
    }
  }
  return true;
}

bool Read(PortHandle port, std::span<std::uint8_t> bytes, std::uint32_t& read) {
  read = 0;
  auto timeouts = TimeoutsOf(port);
  if (!timeouts) return false;
  int fd = static_cast<int>(port);
  std::uint32_t interval = timeouts->ReadIntervalTimeout;
  // Interval MAXDWORD with both totals 0: return at once with whatever has arrived.
  bool at_once = interval == MaxDword && timeouts->ReadTotalTimeoutMultiplier == 0 && timeouts->ReadTotalTimeoutConstant == 0;
  Deadline total = at_once ? Deadline::After(0)
                           : TotalDeadline(timeouts->ReadTotalTimeoutMultiplier, timeouts->ReadTotalTimeoutConstant, bytes.size());
  while (read < bytes.size()) {
    // The interval timer runs from the last byte, once bytes have begun to arrive.
    Deadline deadline = (read > 0 && interval != 0 && !at_once) ? total.Sooner(Deadline::After(interval)) : total;
    switch (poll_wait::Until(fd, POLLIN, deadline)) {
      case Outcome::Ready: break;
      case Outcome::TimedOut: return true;
      case Outcome::HungUp:
      case Outcome::Failed: return false;
    }
    ssize_t n = ::read(fd, bytes.data() + read, bytes.size() - read);
    if (n > 0) {
      read += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Readable yet nothing to read: the tty was hung up.
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

bool Close(PortHandle port) {
  int fd = static_cast<int>(port);
  {
    std::lock_guard lock(ports_mutex);
    if (ports.erase(fd) == 0) return false;
  }
  // The exclusive flag stays on the tty while anyone (the simulator) still holds it open.
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  return ::close(fd) == 0;
}

}  // namespace serial
