#pragma once
// Keyboard input as the Win32 test programs send it with SendInput, as a user's keyboard does.
#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace win32_keys {

// A key by its virtual-key code, or a character (virtual_key 0).
inline INPUT Key(WORD virtual_key, bool up, wchar_t character = 0) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = character;
  input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (virtual_key ? 0 : KEYEVENTF_UNICODE);
  return input;
}

// Each character pressed and released.
inline std::vector<INPUT> Typed(std::wstring_view text) {
  std::vector<INPUT> inputs;
  for (wchar_t c : text)
    for (bool up : {false, true}) inputs.push_back(Key(0, up, c));
  return inputs;
}

// A named key pressed and released, with Shift held for "shift+NAME": tab, space, enter, escape,
// up, down. Nothing for another name.
inline std::vector<INPUT> Named(std::wstring_view keys) {
  static constexpr std::pair<std::wstring_view, WORD> names[]{
      {L"tab", VK_TAB}, {L"space", VK_SPACE}, {L"enter", VK_RETURN}, {L"escape", VK_ESCAPE},
      {L"up", VK_UP},   {L"down", VK_DOWN}};
  const bool shift = keys.starts_with(L"shift+");
  const std::wstring_view name = keys.substr(shift ? 6 : 0);
  auto found = std::ranges::find(names, name, &std::pair<std::wstring_view, WORD>::first);
  if (found == std::end(names)) return {};
  std::vector<INPUT> inputs;
  if (shift) inputs.push_back(Key(VK_SHIFT, false));
  inputs.push_back(Key(found->second, false));
  inputs.push_back(Key(found->second, true));
  if (shift) inputs.push_back(Key(VK_SHIFT, true));
  return inputs;
}

}  // namespace win32_keys
