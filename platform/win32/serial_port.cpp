// The serial port on Windows: the system's file-handle calls for COM ports, synchronous.
#include <windows.h>

#include <string>

#include "platform/serial_port.h"

namespace serial {
namespace {

// Wraps blocking COM port calls behind a numeric PortHandle, which this function turns back into a
// system handle for each call. PortNameOf checks and normalises a device name, and Open yields the
// handle that the other calls take until Close ends it. Open and PortNameOf explain failures
// through OpenFailure; the rest report only true or false.
HANDLE HandleOf(PortHandle port) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(port)); }

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::NotFound;
    // Share mode 0: a port that another program holds open denies access.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return OpenFailure::InUse;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return OpenFailure::BadName;
    default: return OpenFailure::Other;
  }
}

}  // namespace

// Accepts the name with or without the device prefix and in either case: "\\.\com12" gives
// "COM12". "COM0", "COM07" and "COM1000" give an empty name and BadName.
std::wstring PortNameOf(std::string_view device, OpenFailure& why) {
  constexpr std::string_view prefix = "\\\\.\\";
  if (device.starts_with(prefix)) device.remove_prefix(prefix.size());
  std::wstring name;
  for (char c : device) name += static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // COM and a number from 1 to 999 without leading zeros, as the serial driver names its ports.
  bool numbered = name.size() > 3 && name.size() <= 6 && name.starts_with(L"COM") && name[3] != L'0' &&
                  name.find_first_not_of(L"0123456789", 3) == std::wstring::npos;
  why = numbered ? OpenFailure::None : OpenFailure::BadName;
  return numbered ? name : std::wstring();
}

PortHandle Open(std::wstring_view path, OpenFailure& why) {
  std::wstring name(path);
  // OPEN_EXISTING is required for a device, and without the overlapped flag reads and writes block
  // until done or timed out.
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The error code must be fetched before another system call can replace it.
    why = FailureOf(::GetLastError());
    return InvalidPortHandle;
  }
  why = OpenFailure::None;
  // Handles fit in 32 bits on the 32-bit build the device link is written for.
  return static_cast<PortHandle>(reinterpret_cast<std::uintptr_t>(handle));
}

bool GetLineSettings(PortHandle port, LineSettings& settings) {
  DCB dcb{};
  // GetCommState expects the structure's size to be filled in beforehand.
  dcb.DCBlength = sizeof dcb;
  // On failure the caller's settings stay untouched.
  if (!::GetCommState(HandleOf(port), &dcb)) return false;
  settings.BaudRate = dcb.BaudRate;
  settings.ByteSize = dcb.ByteSize;
  settings.Parity = dcb.Parity;
  return true;
}

// All five fields are replaced at once, so the caller must fill in each; the times are in
// milliseconds.
bool SetTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  COMMTIMEOUTS system{};
  system.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  system.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  system.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  system.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  system.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return ::SetCommTimeouts(HandleOf(port), &system) != 0;
}

// Waits until buffered output has been sent; it does not discard anything.
bool Flush(PortHandle port) { return ::FlushFileBuffers(HandleOf(port)) != 0; }

bool Write(PortHandle port, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
  DWORD count = 0;
  BOOL ok = ::WriteFile(HandleOf(port), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  // The count is handed over even on failure.
  written = count;
  return ok != 0;
}

// A timeout is no failure: the result is true with fewer bytes than asked for, possibly none, so
// callers must check read.
bool Read(PortHandle port, std::span<std::uint8_t> bytes, std::uint32_t& read) {
  DWORD count = 0;
  BOOL ok = ::ReadFile(HandleOf(port), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  read = count;
  return ok != 0;
}

bool Close(PortHandle port) { return ::CloseHandle(HandleOf(port)) != 0; }

}  // namespace serial
