#pragma once
// The read-only configuration store that lists the serial driver's devices. Rooted at the
// machine's key with read access; a path without a leading "\" is resolved against the open key,
// or against the root when no key is open. Backends: win32 (the registry), linux (a view of the
// USB serial devices), memory (a table that tests and the demo fill).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store_error.h"

namespace registry {

// A device of the serial driver's kind that its list does not carry, and why. Only a list made
// from another system's devices (Linux's) leaves any out: the registry gives each device a key of
// its own.
struct LeftOut {
  enum class Reason : std::uint8_t {
    NoSerial,          // it has no serial number, or an empty one
    UnusableSerial,    // its serial number has characters a key cannot carry
    SameSerial,        // another device has the entry of that serial number (compared as keys are)
    UnusablePortName,  // its node's name is not one the serial port opens
    OtherDriver,       // its USB interface is served by another driver
  };
  std::wstring Ids;       // "USB\VID_xxxx&PID_xxxx\", as its entry would begin
  std::wstring Serial;    // as the device gives it, each byte out of printable ASCII or a "\" as \xNN
  std::wstring PortName;  // its node's name below /dev, written as Serial is
  Reason Why = Reason::NoSerial;
  std::wstring Detail;  // SameSerial: the port of the device whose entry it is; OtherDriver: the driver
  bool operator==(const LeftOut&) const = default;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  bool KeyExists(std::wstring_view path);
  // Opens an existing key; the store is never written, so create must be false.
  bool OpenKey(std::wstring_view path, bool create);
  bool ValueExists(std::wstring_view name);
  // How many values the open key holds, of any name and type; 0 when no key is open.
  std::uint32_t ValueCount();
  // Throws StoreError when the value is missing or not an integer.
  std::int32_t ReadInteger(std::wstring_view name);
  // An absent value reads as empty; a value that is not a string throws StoreError.
  std::wstring ReadString(std::wstring_view name);
  void CloseKey();
  // The devices that the list read at construction leaves out, in the order of their ports.
  std::vector<LeftOut> LeftOutDevices();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace registry
