// Message boxes on Win32: modal to the active window, titled with the program file's name.
#include <windows.h>

#include <string>

#include "platform/message_box.h"

namespace message_box {

namespace {

std::wstring ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size())
    path.resize(path.size() * 2);
  path.resize(length);
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return name.substr(0, name.rfind(L'.'));
}

}  // namespace

void ShowMessage(std::wstring_view text) {
  HWND owner = GetActiveWindow();
  // With no window to own it, the box still holds off input to every window of the program.
  UINT type = owner ? MB_OK : MB_OK | MB_TASKMODAL;
  MessageBoxW(owner, std::wstring(text).c_str(), ProgramName().c_str(), type);
}

}  // namespace message_box
