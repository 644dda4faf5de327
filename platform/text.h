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
// Bytes from outside (a device's strings, another process's name) as a message may show them:
// printable ASCII stays, any other byte and the backslash are written as \xNN, so that no control,
// no bidirectional override and nothing that is not UTF-8 reaches a terminal. Past `longest`
// characters the text is cut before a whole byte's form and ends in "…", which no shown byte makes.
std::string Shown(std::string_view bytes, std::size_t longest = std::string::npos);

}  // namespace text
