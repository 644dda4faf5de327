#pragma once
// The device node that a Windows-style device path names, for the serial port and whatever else
// looks at the node.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace device_path {

// "\\.\ttyACM0" names /dev/ttyACM0 and "\\.\pts/3" names /dev/pts/3 (the simulator's ports).
// Nothing else is accepted, so no path can climb out of /dev.
inline std::optional<std::string> DevicePathOf(std::wstring_view path) {
  constexpr std::wstring_view prefix = L"\\\\.\\";
  constexpr std::wstring_view pts = L"pts/";
  constexpr std::size_t longest = 64;
  auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  auto node_char = [&](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || digit(c) || c == L'_'; };
  if (!path.starts_with(prefix)) return std::nullopt;
  std::wstring_view name = path.substr(prefix.size());
  if (name.empty() || name.size() > longest) return std::nullopt;
  if (name.starts_with(pts)) {
    std::wstring_view number = name.substr(pts.size());
    if (number.empty() || !std::all_of(number.begin(), number.end(), digit)) return std::nullopt;
  } else if (!std::all_of(name.begin(), name.end(), node_char)) {
    return std::nullopt;
  }
  return "/dev/" + text::ToUtf8(name);
}

}  // namespace device_path
