#pragma once
// The device's serial port: exclusive open by name, line settings read back, fixed timeouts, and
// byte counts of what actually moved. One backend per system beside this header.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace serial {

// The operating system's handle of an open port, 32 bits wide as the device link stores it.
using PortHandle = std::uint32_t;
inline constexpr PortHandle InvalidPortHandle = 0xFFFFFFFFu;

// Why an open failed, so that a message can say what to do about it. LinkLoop: the path's links
// go round in a circle (or are too many to follow).
enum class OpenFailure : std::uint8_t { None, NotFound, InUse, PermissionDenied, BadName, LinkLoop, Other };

struct LineSettings {
  std::uint32_t BaudRate = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;  // 0 is no parity
};

// Milliseconds, with the meaning the Windows port timeouts give them.
struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const CommTimeouts&) const = default;
};

// The port name, as the device list gives it, of a port that a user names: on Linux a path to
// its device node, links resolved ("/dev/serial/by-id/..." gives "ttyACM0"); on Windows "COM7".
// Empty when it names no port; why then says NotFound, PermissionDenied (a folder on the way
// that this account may not search), LinkLoop or BadName.
std::wstring PortNameOf(std::string_view device, OpenFailure& why);

// path is "\\.\" followed by the port name. Returns InvalidPortHandle when the port is not open.
PortHandle Open(std::wstring_view path, OpenFailure& why);
bool GetLineSettings(PortHandle port, LineSettings& settings);
bool SetTimeouts(PortHandle port, const CommTimeouts& timeouts);
// Waits until written bytes have left; never discards anything.
bool Flush(PortHandle port);
bool Write(PortHandle port, std::span<const std::uint8_t> bytes, std::uint32_t& written);
bool Read(PortHandle port, std::span<std::uint8_t> bytes, std::uint32_t& read);
bool Close(PortHandle port);

}  // namespace serial
