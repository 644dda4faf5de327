#pragma once
// What becomes of an error a handler raises, for every place the Win32 backend runs one.
#include <windows.h>

#include <exception>

#include "platform/text.h"
#include "platform/win32/program_name.h"

namespace ui {

// An error escaping a handler must not unwind through the system's message dispatch.
template <class Handler>
inline void Guarded(HWND owner, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    MessageBoxW(owner, text::FromUtf8(error.what()).c_str(), ProgramName().c_str(), MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(owner, L"An unexpected error occurred.", ProgramName().c_str(), MB_OK | MB_ICONERROR);
  }
}

}  // namespace ui
