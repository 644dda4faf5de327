#pragma once
// The read-only configuration store that lists the serial driver's devices. Rooted at the
// machine's key with read access; a path without a leading "\" is resolved against the open key,
// or against the root when no key is open. Backends: win32 (the registry), linux (a view of the
// USB serial devices), memory (a table that tests and the demo fill).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/store_error.h"

namespace registry {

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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace registry
