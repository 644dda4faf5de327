#pragma once
// Reads choices out of a fuzz input. Past its end every read gives 0, and the targets make 0 the
// ordinary choice, so a short input describes a well-behaved device and the fuzzer's mutations
// are departures from it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte() { return next_ < bytes_.size() ? bytes_[next_++] : 0; }

  std::uint32_t Word() {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word = word << 8 | Byte();
    return word;
  }

  // Up to 255 characters; 0xFF escapes a character from two more bytes, so wide characters and
  // NULs occur too.
  std::wstring Text() {
    std::wstring text;
    for (std::size_t n = Byte(); n > 0; --n) {
      std::uint8_t c = Byte();
      text += c == 0xFF ? static_cast<wchar_t>(Byte() << 8 | Byte()) : static_cast<wchar_t>(c);
    }
    return text;
  }

  std::vector<std::uint8_t> Bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes;
    for (; n > 0; --n) bytes.push_back(Byte());
    return bytes;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

}  // namespace fuzz
