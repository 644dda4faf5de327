#pragma once
// The program's texts are wide, as the window and the device list hold them; the system's error
// messages, standard output and JSON are UTF-8. A wide character is UTF-16 on Windows and UTF-32
// on Linux; both convert here, and nowhere else.
#include <string>
#include <string_view>

namespace text {

// Malformed input becomes U+FFFD, one per byte that starts no valid sequence.
std::wstring FromUtf8(std::string_view utf8);
// A lone surrogate has no UTF-8 form and becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide);
// Each byte one character, for texts known to be ASCII: port names, serial numbers, commands.
std::wstring WidenAscii(std::string_view ascii);
// a-z to A-Z and nothing else, as the device list compares its keys.
std::wstring AsciiUpper(std::wstring_view wide);

}  // namespace text
