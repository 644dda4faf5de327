// Another program at the folder that the setup is to make, for the setup's tests:
//   folder-rival hold <folder>              makes <folder> and holds it open without delete sharing;
//                                           a file named so is held the same way
//   folder-rival window <caption> <folder>  shows a window of the class and caption that the setup
//                                           closes, and makes <folder> when asked to close
// Each prints "ready" once it holds the folder or shows its window, then runs until it is killed
// or, the window, closed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

std::wstring folder_to_make;

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      CreateDirectoryW(folder_to_make.c_str(), nullptr);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int Hold(const wchar_t* folder) {
  CreateDirectoryW(folder, nullptr);
  const HANDLE held = CreateFileW(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "folder-rival: the folder cannot be opened (%lu)\n", GetLastError());
    return 1;
  }
  Ready();
  Sleep(INFINITE);
  return 0;
}

int Window(const wchar_t* caption, const wchar_t* folder) {
  folder_to_make = folder;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TForm1";
  if (!RegisterClassW(&window_class)) return 1;
  if (!CreateWindowW(L"TForm1", caption, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                     window_class.hInstance, nullptr))
    return 1;
  Ready();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  const std::wstring mode = count > 1 ? arguments.get()[1] : L"";
  if (mode == L"hold" && count == 3) return Hold(arguments.get()[2]);
  if (mode == L"window" && count == 4) return Window(arguments.get()[2], arguments.get()[3]);
  std::fprintf(stderr, "usage: folder-rival hold <folder> | window <caption> <folder>\n");
  return 2;
}
