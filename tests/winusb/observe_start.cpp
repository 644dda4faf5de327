// Starts the program and reports, one line each on standard output, what a user would see:
//   box: <text>       a message box (answered with OK)
//   window            the main window showing (then closed as the user's close button does)
//   loaded: <where>   the WinUSB library in the program while its window shows: "system",
//                     "beside the program", "none" or its path
//   exit: <code>      the program's exit code
// With --device COMn the PRYL on that port is entered in the registry for the run, as the USB
// serial driver lists it. Wine's settings (WINEDLLOVERRIDES) reach the program from this
// process's environment.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "program.h"

namespace {

// Observe compares this with the clock on each pass of its polling loop, so a run can go over it
// by about one pass.
constexpr auto RunLimit = std::chrono::seconds(60);
constexpr wchar_t DriverEnumKey[] = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
constexpr wchar_t InstanceId[] = L"USB\\VID_7A3E&PID_4C19\\PRYL000000001";  // the simulator's serial number
const std::wstring DeviceKey = std::wstring(L"SYSTEM\\CurrentControlSet\\Enum\\") + InstanceId;

// A unique_ptr to void needs its own deleter, since void cannot be deleted; it is called for
// non-null handles only.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Flushed line by line, so that a reader on a pipe gets each event as it happens and keeps the
// earlier lines if the run is cut short.
void Report(const std::wstring& line) {
  std::printf("%s\n", text::ToUtf8(line).c_str());
  std::fflush(stdout);
}

// Creates the key with its missing parents, or opens it if it exists. The size is in bytes, and
// false means that the key or the value could not be written.
bool PutValue(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  LONG status = RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// The stored size counts bytes and includes the terminating null: with two-byte characters, COM5
// takes (4 + 1) * 2 = 10.
bool PutText(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
  return PutValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The driver's entries for one PRYL, removed again when the run ends.
class RegisteredDevice {
 public:
  // Clears what an earlier run may have left, then writes until the first failure. Entries half
  // written after a failure go with the destructor, so the caller only has to check Ok().
  explicit RegisteredDevice(const std::wstring& port) {
    Remove();
    DWORD count = 1;
    // Count says how many devices are listed, and the values naming them are numbered from 0. The
    // instance named there leads to the device's own key, where PortName stands.
    ok_ = PutValue(DriverEnumKey, L"Count", REG_DWORD, &count, sizeof count) &&
          PutText(DriverEnumKey, L"0", InstanceId) &&
          PutText((DeviceKey + L"\\Device Parameters").c_str(), L"PortName", port);
  }
  ~RegisteredDevice() { Remove(); }
  // A copy's destructor would remove the keys while the first object still needs them.
  RegisteredDevice(const RegisteredDevice&) = delete;
  RegisteredDevice& operator=(const RegisteredDevice&) = delete;
  bool Ok() const { return ok_; }

 private:
  // The results are ignored, because the keys are normally absent when the constructor calls this.
  static void Remove() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, DriverEnumKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, DeviceKey.c_str());
  }
  bool ok_ = false;
};

// The buffer has one character more for the terminating null. The final resize keeps only what was
// copied, so text that got shorter between the two calls leaves no nulls behind.
std::wstring TextOf(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// EnumWindows hands its callback a single parameter, so the process to look for and the windows
// found travel together.
struct WindowSearch {
  DWORD process;
  std::vector<HWND> found;
};

// Returning TRUE keeps the enumeration going, as a process can have a box and its main window up
// at once.
BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM param) {
  auto& search = *reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.process && IsWindowVisible(window)) search.found.push_back(window);
  return TRUE;
}

std::vector<HWND> VisibleWindowsOf(DWORD process) {
  WindowSearch search{process, {}};
  EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The text of a message box: its static controls that carry text (the icon carries none).
std::wstring MessageBoxText(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // Class names are compared without regard to case; this passes over the box's buttons.
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) continue;
    std::wstring part = TextOf(child);
    if (part.empty()) continue;
    if (!text.empty()) text += L"\n";
    text += part;
  }
  return text;
}

// Keeps the trailing separator. A path without one gives an empty string, because npos + 1 wraps
// to 0.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

// Takes copies, so that the slashes can be made alike before the comparison, which ignores case.
bool SameFolder(std::wstring a, std::wstring b) {
  for (auto* path : {&a, &b})
    for (wchar_t& c : *path)
      if (c == L'/') c = L'\\';
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

std::wstring WinUsbLibraryOf(HANDLE process, const std::wstring& program) {
  HMODULE modules[512];
  DWORD bytes = 0;
  if (!EnumProcessModules(process, modules, sizeof modules, &bytes)) return L"unknown";
  for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameExW(process, modules[i], path, MAX_PATH);
    std::wstring name(path);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    if (_wcsicmp(name.c_str(), L"winusb.dll") != 0) continue;
    wchar_t system[MAX_PATH] = L"";
    GetSystemDirectoryW(system, MAX_PATH);
    // GetSystemDirectoryW gives no trailing backslash for a normal folder, while FolderOf keeps
    // one, so it is added here. The system folder is tested first and wins if the program lies
    // there too.
    if (SameFolder(FolderOf(path), std::wstring(system) + L"\\")) return L"system";
    if (SameFolder(FolderOf(path), FolderOf(program))) return L"beside the program";
    return path;
  }
  return L"none";
}

// Returns 0 once the program has ended by itself, whatever its exit code, which goes into the
// report only; 2 means it did not start or ran past the limit.
int Observe(const std::wstring& program) {
  std::wstring folder = FolderOf(program);
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write to
  // this buffer, so it has to be a modifiable string.
  std::wstring command = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &started)) {
    Report(L"not started: error " + std::to_wstring(GetLastError()));
    return 2;
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);

  // An answered box can still be visible on later passes; remembering its handle keeps it from
  // being reported and answered twice.
  std::set<HWND> answered;
  bool window_seen = false;
  auto deadline = std::chrono::steady_clock::now() + RunLimit;
  while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > deadline) {
      Report(L"still running after " + std::to_wstring(RunLimit.count()) + L" s: ended");
      TerminateProcess(process.get(), 3);
      return 2;
    }
    for (HWND window : VisibleWindowsOf(started.dwProcessId)) {
      // The system's window class for dialogs, which message boxes use.
      if (ClassOf(window) == L"#32770") {
        if (!answered.insert(window).second) continue;
        Report(L"box: " + MessageBoxText(window));
        // Posted, not sent, so that this loop does not wait for the program to handle the click
        // and can answer a further box that the click leads to.
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      } else if (!window_seen && TextOf(window) == MainWindowCaption) {
        window_seen = true;
        Report(L"window");
        // Read before the close is posted, while the window still keeps the process and its
        // libraries in place.
        Report(L"loaded: " + WinUsbLibraryOf(process.get(), program));
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  Report(L"exit: " + std::to_wstring(code));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::optional<std::wstring> port;
  int first = 1;
  // With --device COM5 app.exe argc is 4 and the program is argv[3]; without the option argc is 2
  // and it is argv[1]. Leaving out the program gives argc 3, which fails the count below.
  if (argc > 3 && std::wstring(argv[1]) == L"--device") {
    port = argv[2];
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: observe_start [--device COMn] <program.exe>\n");
    return 2;
  }
  // Lives until wmain returns, so the registry entries outlast the whole of Observe and are
  // removed on every return from here on.
  std::optional<RegisteredDevice> device;
  if (port) {
    device.emplace(*port);
    if (!device->Ok()) {
      Report(L"the device could not be entered in the registry");
      return 2;
    }
  }
  return Observe(argv[first]);
}
