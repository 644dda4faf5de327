#pragma once
// The store as a table of keys and typed values: what the memory backend holds and what the
// linux backend presents the USB serial devices as.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace registry {

// A value of a type the reader never asks for stands for a mistyped entry.
using Binary = std::vector<std::uint8_t>;
using Value = std::variant<std::int32_t, std::wstring, Binary>;

// Key paths are full paths below the root, without a leading "\", and, like value names,
// compared without regard to ASCII case.
class KeyTable {
 public:
  void AddKey(std::wstring_view path);
  void Set(std::wstring_view path, std::wstring_view name, Value value);
  bool HasKey(std::wstring_view path) const;
  const Value* Find(std::wstring_view path, std::wstring_view name) const;
  void Clear() { keys_.clear(); }

 private:
  static std::wstring Fold(std::wstring_view text);
  std::map<std::wstring, std::map<std::wstring, Value>> keys_;
};

// The table a new reader sees: the memory backend's copy of what tests filled in, or the
// linux backend's view of the devices present now.
KeyTable LoadTable();

// Readers alive now, so tests can tell that every path releases its reader.
int LiveReaders();

}  // namespace registry
