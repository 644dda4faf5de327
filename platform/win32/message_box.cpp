// Message boxes on Win32: modal to the active window, titled with the program file's name.
#include <windows.h>

#include <string>

#include "platform/message_box.h"
#include "platform/win32/program_name.h"

namespace message_box {

void ShowMessage(std::wstring_view text) {
  HWND owner = GetActiveWindow();
  // With no window to own it, the box still holds off input to every window of the program.
  UINT type = owner ? MB_OK : MB_OK | MB_TASKMODAL;
  MessageBoxW(owner, std::wstring(text).c_str(), ProgramName().c_str(), type);
}

}  // namespace message_box
