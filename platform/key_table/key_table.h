#pragma once
// The store as a table of keys and typed values: what the memory store holds and what the linux
// store presents the USB serial devices as. Both fill it through one builder of the serial
// driver's device list, and one reader (reader.cpp) serves both.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/registry.h"

namespace registry {

// A value of a type the reader never asks for stands for a mistyped entry.
using Binary = std::vector<std::uint8_t>;
// A value the system could not read, with the system's reason in UTF-8, as the registry reports
// a denied or failed read.
struct Unreadable {
  std::string reason;
  bool operator==(const Unreadable&) const = default;
};
using Value = std::variant<std::int32_t, std::wstring, Binary, Unreadable>;

// Key paths are full paths below the root, without a leading "\", and, like value names,
// compared without regard to ASCII case.
class KeyTable {
 public:
  void AddKey(std::wstring_view path);
  void Set(std::wstring_view path, std::wstring_view name, Value value);
  bool HasKey(std::wstring_view path) const;
  const Value* Find(std::wstring_view path, std::wstring_view name) const;
  std::size_t ValueCount(std::wstring_view path) const;
  // Beside the keys: the devices that the list leaves out.
  void LeaveOut(LeftOut device) { left_out_.push_back(std::move(device)); }
  const std::vector<LeftOut>& LeftOutDevices() const { return left_out_; }
  void Clear() {
    keys_.clear();
    left_out_.clear();
  }

 private:
  static std::wstring Fold(std::wstring_view text);
  std::map<std::wstring, std::map<std::wstring, Value>> keys_;
  std::vector<LeftOut> left_out_;
};

inline constexpr std::wstring_view DriverEnumKey = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
inline constexpr std::wstring_view DeviceKeyRoot = L"SYSTEM\\CurrentControlSet\\Enum\\";

// One attached device as the serial driver lists it.
struct Listing {
  std::wstring InstanceId;  // such as USB\VID_7A3E&PID_4C19\ followed by the serial number
  std::wstring PortName;
};

// The serial driver's list of these devices, in this order, and nothing else: "Count" and "0" …
// "n-1" under its enumeration key, and per device the port's name under "Device Parameters".
KeyTable SerialDriverList(std::span<const Listing> devices);

// The table a new reader sees: the memory store's copy of what tests filled in, or the linux
// store's view of the devices present now.
KeyTable LoadTable();

// Readers alive now, so tests can tell that every path releases its reader.
int LiveReaders();

}  // namespace registry
