// The text conversions over any bytes, read both as UTF-8 and as wide characters. Valid UTF-8
// comes back exactly through wide and back; what is not valid becomes U+FFFD, nothing is read
// past the input (the fuzzer's buffer ends where the input does), and any wide text becomes
// valid UTF-8 that reads back as the same text with every character UTF-8 cannot carry (a
// surrogate, a value past U+10FFFF) as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "platform/text.h"

namespace {

constexpr wchar_t Replacement = 0xFFFD;

// The well-formed byte sequences as Unicode's table of them gives each: the ranges of every
// byte of a sequence, keyed by its lead byte. Returns the length of the sequence at at, or 0.
std::size_t WellFormedAt(std::string_view bytes, std::size_t at) {
  struct Range {
    std::uint8_t low, high;
  };
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  auto in = [](std::uint8_t byte, Range range) { return byte >= range.low && byte <= range.high; };
  const std::uint8_t lead = b(0);
  Range second{0x80, 0xBF};
  std::size_t length = 0;
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (lead == 0xE0) second = {0xA0, 0xBF};
  if (lead == 0xED) second = {0x80, 0x9F};
  if (lead == 0xF0) second = {0x90, 0xBF};
  if (lead == 0xF4) second = {0x80, 0x8F};
  if (at + length > bytes.size() || !in(b(1), second)) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!in(b(i), {0x80, 0xBF})) return 0;
  return length;
}

bool WellFormed(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = WellFormedAt(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool CarriedByUtf8(wchar_t c) {
  auto value = static_cast<std::uint32_t>(c);
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = text::FromUtf8(bytes);
  fuzz::Check(wide.size() <= bytes.size(), "no more characters than bytes");
  if (WellFormed(bytes)) {
    fuzz::Check(text::ToUtf8(wide) == bytes, "valid UTF-8 comes back exactly");
  } else {
    fuzz::Check(wide.find(Replacement) != std::wstring::npos, "invalid UTF-8 gives U+FFFD");
  }
  fuzz::Check(WellFormed(text::ToUtf8(wide)), "what FromUtf8 gives converts to valid UTF-8");

  // The same bytes as wide characters (UTF-32 here), any value.
  std::wstring any(size / sizeof(wchar_t), L'\0');
  if (!any.empty()) std::memcpy(any.data(), data, any.size() * sizeof(wchar_t));
  const std::string utf8 = text::ToUtf8(any);
  fuzz::Check(WellFormed(utf8), "any wide text converts to valid UTF-8");
  std::wstring expected = any;
  for (wchar_t& c : expected)
    if (!CarriedByUtf8(c)) c = Replacement;
  fuzz::Check(text::FromUtf8(utf8) == expected, "wide text comes back, U+FFFD where UTF-8 cannot carry it");
  return 0;
}
