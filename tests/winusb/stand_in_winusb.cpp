// A stand-in for the WinUSB library, put in the system folder or beside a copy of the program. Its
// exports are named in a .def file, all bound to one function the program never calls. It records
// that it was loaded, and when it is released whether that was FreeLibrary or the end of the
// process, and whether the main window still existed then.
#include <windows.h>

#include <string>

#include "program.h"

namespace {

HMODULE ThisLibrary = nullptr;

BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t caption[128] = L"";
  GetWindowTextW(window, caption, static_cast<int>(std::size(caption)));
  if (process == GetCurrentProcessId() && std::wstring(caption) == MainWindowCaption) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

// Writes one line to a file of that name in this library's folder.
void Record(const wchar_t* name, const std::string& line) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(ThisLibrary, path.data(), MAX_PATH));
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

void RecordRelease(bool by_free_library) {
  bool window_exists = false;
  EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&window_exists));
  Record(ReleaseRecordName, std::string(by_free_library ? "FreeLibrary" : "process end") + ", main window " +
                                (window_exists ? "present" : "gone") + "\n");
}

}  // namespace

extern "C" BOOL WINAPI StandInEntryPoint() { return FALSE; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    ThisLibrary = instance;
    Record(LoadRecordName, "loaded\n");
  }
  // reserved is null when FreeLibrary releases the library, set when the process ends.
  if (reason == DLL_PROCESS_DETACH) RecordRelease(reserved == nullptr);
  return TRUE;
}
