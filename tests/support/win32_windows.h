#pragma once
// What the Win32 test programs read of a native window.
#include <windows.h>

#include <string>

namespace win32_windows {

inline std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The first top-level window of this process with that class (and caption, where one is given):
// programs run beside the suite under the same Wine server have windows of the same class and
// caption.
inline HWND OwnTopLevel(const wchar_t* window_class, const wchar_t* caption = nullptr) {
  for (HWND window = FindWindowExW(nullptr, nullptr, window_class, caption); window;
       window = FindWindowExW(nullptr, window, window_class, caption)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

// A child's rectangle in its parent's client coordinates.
inline RECT RectInParent(HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace win32_windows
