#pragma once
// The program's window classes: each registered once per process, the first time a window of it
// is made.
#include <windows.h>

namespace ui {

enum class ClassLook { Hidden, Shown };

// A shown window gets the system's application icon, the arrow cursor and the button-face
// background; a hidden one needs none of them.
inline void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, ClassLook look) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  if (GetClassInfoExW(instance, name, &window_class)) return;
  window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = name;
  if (look == ClassLook::Shown) {
    window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  }
  RegisterClassExW(&window_class);
}

}  // namespace ui
