// Drives the controller program from outside, as a user would: starts it, clicks its buttons,
// reads its status box and its message boxes, closes it and checks how it ended.
//
//   pryl-wine-driver [--own-desktop] <program.exe> <step>...
//
// With --own-desktop the driver and the program are on a desktop made for them, whose foreground
// window and keyboard no other program shares.
// Steps, run in order; every wait gives up after 30 seconds:
//   status=TEXT     the next line the status box gets is TEXT
//   slow-status=TEXT  the same, giving up only after two minutes: a command to a silent PRYL
//                   takes its whole read budget, about a minute
//   click=CAPTION   clicks the button or radio button with that caption
//   checked=CAPTION the radio button with that caption is the one selected ("none": no button is)
//   log-from-here   later log steps look only at requests that arrive from now on
//   log=BYTES       the simulator receives the request BYTES next, such as "9 0 1 2" (the log is
//                   the file PRYL_SIM_LOG names)
//   removed=PORT    tells the program's windows, as Windows does, that the COM port PORT was
//                   removed (WM_DEVICECHANGE with the port's broadcast)
//   control=LINE    tells the simulator LINE, such as "hang-up", on its control FIFO (the file
//                   PRYL_SIM_CONTROL names) and waits until its log shows it was taken
//   box=TEXT        a message box of the program shows TEXT under the program's name; OK is pressed
//   hidden          the main window exists but is not shown
//   key=KEYS        presses KEYS on the keyboard, to the program's focused control: tab, shift+tab,
//                   space, enter, escape, up, down
//   type=TEXT       types TEXT on the keyboard; the status box's text then ends with it
//   focus=CAPTION   the program's focus is on the button with that caption ("status box": the box)
//   cues=shown      the window shows focus cues (its state has no UISF_HIDEFOCUS)
//   read=CONTROL=NAME  screen readers name the control (as in focus=) NAME, through the system's
//                   accessible object for its window
//   objects=FILE    what screen readers find, one line per object, is FILE's lines: the main
//                   window's client area and all below it (indented by depth), each line
//                   role "name" = "value" in "parent's name" [states], then each radio button as
//                   its own window gives it
//   pause=MS        waits MS milliseconds (to look at the window)
//   close           closes the main window as its close button does
//   exit=CODE       the program ends with exit code CODE
// Prints one line per step; on a failure, what it saw instead, and then ends the program.
#include <windows.h>
#include <dbt.h>
#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text.h"
#include "support/win32_keys.h"
#include "support/win32_readers.h"

namespace {

constexpr wchar_t MainWindowCaption[] = L"Velthar Technologies PRYL Controller App Version 1.0";
constexpr wchar_t MainWindowClass[] = L"TForm1";
constexpr ULONGLONG StepTimeoutMs = 30000;
constexpr ULONGLONG SlowStepTimeoutMs = 120000;
constexpr UINT SendTimeoutMs = 2000;
// The text of a message box is the control with this id in the system's message box template.
constexpr int MessageBoxTextId = 0xFFFF;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Handle {
  HANDLE value = nullptr;
  ~Handle() {
    if (value) CloseHandle(value);
  }
};

// Waits until probe returns a value, polling; throws with what() of the last attempt otherwise.
template <class Probe>
auto WaitFor(const std::string& what, Probe probe, const std::function<std::string()>& seen = {},
             ULONGLONG timeout_ms = StepTimeoutMs) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (auto result = probe()) return *result;
    if (GetTickCount64() > deadline) throw Failure("timed out waiting for " + what + (seen ? "; saw " + seen() : ""));
    Sleep(25);
  }
}

// A window's text read without blocking on a program that is busy.
std::optional<std::wstring> WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, SendTimeoutMs, &length)) return std::nullopt;
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                           SendTimeoutMs, &copied))
    return std::nullopt;
  text.resize(copied);
  return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text, std::wstring_view separator) {
  std::vector<std::wstring> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::wstring::npos; start = end + separator.size())
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string Joined(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "\"" : " | \"") + text::ToUtf8(line) + "\"";
  return out.empty() ? "nothing" : out;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct WindowSearch {
  DWORD process;
  std::wstring_view window_class;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search.process && ClassOf(window) == search.window_class) search.found.push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(DWORD process, std::wstring_view window_class) {
  WindowSearch search{process, window_class, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class Session {
 public:
  // On desktop, where it is not empty; else on the driver's.
  Session(std::wstring program, std::wstring desktop) : program_(std::move(program)) {
    if (const char* log = std::getenv("PRYL_SIM_LOG")) log_path_ = log;
    std::wstring command = L"\"" + program_ + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      throw Failure("cannot start " + text::ToUtf8(program_) + " (error " + std::to_string(GetLastError()) + ")");
    process_.value = info.hProcess;
    CloseHandle(info.hThread);
    process_id_ = info.dwProcessId;
    std::size_t slash = program_.find_last_of(L"\\/");
    std::wstring file = program_.substr(slash == std::wstring::npos ? 0 : slash + 1);
    program_name_ = file.substr(0, file.rfind(L'.'));
  }

  ~Session() {
    if (Running()) TerminateProcess(process_.value, 99);
  }

  void Run(const std::wstring& step) {
    std::size_t equals = step.find(L'=');
    std::wstring verb = step.substr(0, equals);
    std::wstring argument = equals == std::wstring::npos ? L"" : step.substr(equals + 1);
    if (verb == L"status") ExpectStatus(argument, StepTimeoutMs);
    else if (verb == L"slow-status") ExpectStatus(argument, SlowStepTimeoutMs);
    else if (verb == L"click") Click(argument);
    else if (verb == L"checked") ExpectChecked(argument);
    else if (verb == L"log-from-here") requests_seen_ = Requests().size();
    else if (verb == L"log") ExpectRequest(argument);
    else if (verb == L"control") Control(argument);
    else if (verb == L"removed") TellRemoved(argument);
    else if (verb == L"box") ExpectMessageBox(argument);
    else if (verb == L"hidden") ExpectHidden();
    else if (verb == L"key") PressKeys(argument);
    else if (verb == L"type") Type(argument);
    else if (verb == L"focus") ExpectFocus(argument);
    else if (verb == L"cues" && argument == L"shown") ExpectCuesShown();
    else if (verb == L"read") ExpectReadAs(argument);
    else if (verb == L"objects") ExpectObjects(argument);
    else if (verb == L"pause") Sleep(static_cast<DWORD>(std::stoul(argument)));
    else if (verb == L"close") PostMessageW(MainWindow(), WM_CLOSE, 0, 0);
    else if (verb == L"exit") ExpectExit(argument);
    else throw Failure("unknown step " + text::ToUtf8(step));
  }

 private:
  bool Running() const { return WaitForSingleObject(process_.value, 0) == WAIT_TIMEOUT; }

  HWND MainWindow() {
    if (main_window_ && IsWindow(main_window_)) return main_window_;
    main_window_ = WaitFor("the main window", [&]() -> std::optional<HWND> {
      for (HWND window : TopLevelWindowsOf(process_id_, MainWindowClass))
        if (WindowText(window) == std::wstring(MainWindowCaption)) return window;
      if (!Running()) throw Failure("the program ended before its main window appeared");
      return std::nullopt;
    });
    return main_window_;
  }

  HWND Child(const wchar_t* window_class, const std::wstring& caption) {
    HWND child = FindWindowExW(MainWindow(), nullptr, window_class, caption.empty() ? nullptr : caption.c_str());
    if (!child) throw Failure("no " + text::ToUtf8(window_class) + " \"" + text::ToUtf8(caption) + "\" in the main window");
    return child;
  }

  std::vector<std::wstring> StatusLines() {
    auto text = WindowText(Child(L"Edit", L""));
    return text ? SplitLines(*text, L"\r\n") : std::vector<std::wstring>{};
  }

  void ExpectStatus(const std::wstring& line, ULONGLONG timeout_ms) {
    WaitFor(
        "status line \"" + text::ToUtf8(line) + "\"",
        [&]() -> std::optional<bool> {
          auto lines = StatusLines();
          if (lines.size() <= status_seen_) return std::nullopt;
          if (lines[status_seen_] != line)
            throw Failure("status line " + std::to_string(status_seen_ + 1) + " is \"" + text::ToUtf8(lines[status_seen_]) +
                          "\", expected \"" + text::ToUtf8(line) + "\"; all: " + Joined(lines));
          ++status_seen_;
          return true;
        },
        [&] { return Joined(StatusLines()); }, timeout_ms);
  }

  void Click(const std::wstring& caption) { PostMessageW(Child(L"Button", caption), BM_CLICK, 0, 0); }

  // Input goes to the foreground window's thread, where the program's focused control takes it:
  // the keys are sent once the main window is in front, and it must still be after.
  void SendKeys(std::vector<INPUT> inputs) {
    HWND main = MainWindow();
    WaitFor(
        "the main window in front",
        [&]() -> std::optional<bool> {
          if (GetForegroundWindow() == main) return true;
          SetForegroundWindow(main);
          return std::nullopt;
        },
        [&] { return "\"" + text::ToUtf8(WindowText(GetForegroundWindow()).value_or(L"?")) + "\""; });
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
      throw Failure("the keys could not be sent (error " + std::to_string(GetLastError()) + ")");
    if (GetForegroundWindow() != main) throw Failure("another window came in front while the keys were sent");
  }

  void PressKeys(const std::wstring& keys) {
    std::vector<INPUT> inputs = win32_keys::Named(keys);
    if (inputs.empty()) throw Failure("unknown key " + text::ToUtf8(keys));
    SendKeys(inputs);
  }

  void Type(const std::wstring& typed) {
    SendKeys(win32_keys::Typed(typed));
    auto box_text = [&] { return WindowText(Child(L"Edit", L"")).value_or(L""); };
    WaitFor(
        "the status box to end with \"" + text::ToUtf8(typed) + "\"",
        [&]() -> std::optional<bool> {
          if (box_text().ends_with(typed)) return true;
          return std::nullopt;
        },
        [&] { return "\"" + text::ToUtf8(box_text()) + "\""; });
  }

  std::wstring FocusedControl() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(MainWindow(), nullptr), &info) || !info.hwndFocus) return L"nothing";
    if (lstrcmpiW(ClassOf(info.hwndFocus).c_str(), L"Edit") == 0) return L"status box";
    return WindowText(info.hwndFocus).value_or(L"?");
  }

  void ExpectFocus(const std::wstring& control) {
    WaitFor(
        "the focus on \"" + text::ToUtf8(control) + "\"",
        [&]() -> std::optional<bool> {
          if (FocusedControl() == control) return true;
          return std::nullopt;
        },
        [&] { return "\"" + text::ToUtf8(FocusedControl()) + "\""; });
  }

  void ExpectCuesShown() {
    DWORD_PTR state = 0;
    if (!SendMessageTimeoutW(MainWindow(), WM_QUERYUISTATE, 0, 0, SMTO_NORMAL, SendTimeoutMs, &state))
      throw Failure("the program does not answer");
    if (state & UISF_HIDEFOCUS) throw Failure("focus cues are hidden");
  }

  HWND ControlNamed(const std::wstring& control) {
    return control == L"status box" ? Child(L"Edit", L"") : Child(L"Button", control);
  }

  void ExpectReadAs(const std::wstring& argument) {
    std::size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos) throw Failure("read needs CONTROL=NAME");
    std::wstring control = argument.substr(0, equals), expected = argument.substr(equals + 1);
    win32_readers::Object object = win32_readers::ClientOf(ControlNamed(control));
    if (!object) throw Failure("no accessible object for " + text::ToUtf8(control));
    std::wstring read = win32_readers::TextOf(*object, &IAccessible::get_accName);
    if (read != expected)
      throw Failure(text::ToUtf8(control) + " is read as \"" + text::ToUtf8(read) + "\", expected \"" + text::ToUtf8(expected) + "\"");
  }

  using Object = win32_readers::Object;

  static std::string Read(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*), IAccessible& object) {
    return text::ToUtf8(win32_readers::TextOf(object, get));
  }

  static std::string Line(IAccessible& object) {
    static const std::vector<std::pair<long, const char*>> roles{
        {ROLE_SYSTEM_CLIENT, "client"},         {ROLE_SYSTEM_WINDOW, "window"},
        {ROLE_SYSTEM_STATICTEXT, "static text"}, {ROLE_SYSTEM_TEXT, "text"},
        {ROLE_SYSTEM_GROUPING, "grouping"},     {ROLE_SYSTEM_RADIOBUTTON, "radio button"},
        {ROLE_SYSTEM_PUSHBUTTON, "push button"}};
    const VARIANT self = win32_readers::Self();
    VARIANT role{}, state{};
    object.get_accRole(self, &role);
    object.get_accState(self, &state);
    auto found = std::ranges::find(roles, role.vt == VT_I4 ? role.lVal : -1, &std::pair<long, const char*>::first);
    std::string line = found == roles.end() ? "role " + std::to_string(role.lVal) : found->second;
    line += " \"" + Read(&IAccessible::get_accName, object) + "\"";
    if (std::string value = Read(&IAccessible::get_accValue, object); !value.empty()) {
      for (std::size_t at; (at = value.find("\r\n")) != std::string::npos;) value.replace(at, 2, "\\n");
      line += " = \"" + value + "\"";
    }
    IDispatch* parent = nullptr;
    std::string parent_name = "nothing";
    if (SUCCEEDED(object.get_accParent(&parent)) && parent) {
      IAccessible* parent_object = nullptr;
      if (SUCCEEDED(parent->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&parent_object)))) {
        parent_name = "\"" + Read(&IAccessible::get_accName, *parent_object) + "\"";
        parent_object->Release();
      }
      parent->Release();
    }
    line += " in " + parent_name;
    long states = state.vt == VT_I4 ? state.lVal : 0;
    if (states & STATE_SYSTEM_CHECKED) line += " checked";
    if (states & STATE_SYSTEM_INVISIBLE) line += " invisible";
    return line;
  }

  // The object and all below it, depth first.
  static void Walk(IAccessible& object, int depth, std::vector<std::string>& lines) {
    lines.push_back(std::string(2 * static_cast<std::size_t>(depth), ' ') + Line(object));
    long count = 0;
    object.get_accChildCount(&count);
    if (count <= 0) return;
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    long got = 0;
    if (FAILED(AccessibleChildren(&object, 0, count, children.data(), &got))) return;
    for (long i = 0; i < got; ++i) {
      VARIANT& child = children[static_cast<std::size_t>(i)];
      if (child.vt == VT_DISPATCH && child.pdispVal) {
        IAccessible* below = nullptr;
        if (SUCCEEDED(child.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&below)))) {
          Walk(*below, depth + 1, lines);
          below->Release();
        }
      } else {
        lines.push_back(std::string(2 * static_cast<std::size_t>(depth + 1), ' ') + "element " + std::to_string(child.lVal));
      }
      VariantClear(&child);
    }
  }

  static Object FromWindow(HWND window) {
    Object found = win32_readers::ClientOf(window);
    if (!found) throw Failure("no accessible object for a window of the program");
    return found;
  }

  void ExpectObjects(const std::wstring& file) {
    std::vector<std::string> expected, seen;
    std::ifstream listing(text::ToUtf8(file));
    for (std::string line; std::getline(listing, line);)
      if (!line.empty() && line[0] != '#') expected.push_back(line);
    if (expected.empty()) throw Failure("no objects listed in " + text::ToUtf8(file));
    Walk(*FromWindow(MainWindow()), 0, seen);
    for (HWND child = FindWindowExW(MainWindow(), nullptr, L"Button", nullptr); child;
         child = FindWindowExW(MainWindow(), child, L"Button", nullptr))
      if ((GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        seen.push_back("its window: " + Line(*FromWindow(child)));
    if (seen == expected) return;
    std::string told = "the objects differ; seen:";
    for (const std::string& line : seen) told += "\n  | " + line;
    throw Failure(told);
  }

  void ExpectChecked(const std::wstring& caption) {
    std::vector<std::wstring> checked;
    for (HWND child = FindWindowExW(MainWindow(), nullptr, L"Button", nullptr); child;
         child = FindWindowExW(MainWindow(), child, L"Button", nullptr)) {
      DWORD_PTR state = 0;
      if (!SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_NORMAL, SendTimeoutMs, &state))
        throw Failure("the program does not answer");
      if (state == BST_CHECKED) checked.push_back(WindowText(child).value_or(L"?"));
    }
    std::vector<std::wstring> expected;
    if (caption != L"none") expected.push_back(caption);
    if (checked != expected) throw Failure("selected: " + Joined(checked) + ", expected " + Joined(expected));
  }

  std::vector<std::wstring> LogLines() {
    if (log_path_.empty()) throw Failure("PRYL_SIM_LOG is not set");
    std::vector<std::wstring> lines;
    std::ifstream log(log_path_);
    for (std::string line; std::getline(log, line);) lines.push_back(text::WidenAscii(line));
    return lines;
  }

  std::vector<std::wstring> Requests() {
    std::vector<std::wstring> requests;
    for (std::wstring& line : LogLines())
      if (!line.empty() && line[0] != L'#') requests.push_back(std::move(line));
    return requests;
  }

  // Sent to each top-level window of the program, as the system's broadcast reaches them.
  void TellRemoved(const std::wstring& port_name) {
    std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_PORT_W) + (port_name.size() + 1) * sizeof(wchar_t));
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
    port->dbcp_size = static_cast<DWORD>(bytes.size());
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    std::copy(port_name.begin(), port_name.end(), port->dbcp_name);
    MainWindow();
    std::vector<HWND> windows;
    EnumWindows(CollectAll, reinterpret_cast<LPARAM>(&windows));
    int told = 0;
    for (HWND window : windows) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner != process_id_) continue;
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(port),
                              SMTO_NORMAL, SendTimeoutMs, &result))
        ++told;
    }
    if (told == 0) throw Failure("no window of the program took the broadcast");
  }

  static BOOL CALLBACK CollectAll(HWND window, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
  }

  void Control(const std::wstring& line) {
    const char* fifo_path = std::getenv("PRYL_SIM_CONTROL");
    if (!fifo_path) throw Failure("PRYL_SIM_CONTROL is not set");
    auto taken = [&] {
      std::size_t count = 0;
      for (const std::wstring& logged : LogLines()) count += logged == L"# " + line;
      return count;
    };
    std::size_t before = taken();
    {
      std::ofstream fifo(fifo_path);
      if (!(fifo << text::ToUtf8(line) << '\n')) throw Failure("cannot write to the control FIFO");
    }
    WaitFor("the simulator to take \"" + text::ToUtf8(line) + "\"", [&]() -> std::optional<bool> {
      if (taken() > before) return true;
      return std::nullopt;
    });
  }

  void ExpectRequest(const std::wstring& bytes) {
    WaitFor(
        "request " + text::ToUtf8(bytes),
        [&]() -> std::optional<bool> {
          auto requests = Requests();
          if (requests.size() <= requests_seen_) return std::nullopt;
          if (requests[requests_seen_] != bytes)
            throw Failure("request " + std::to_string(requests_seen_ + 1) + " is " + text::ToUtf8(requests[requests_seen_]) +
                          ", expected " + text::ToUtf8(bytes));
          ++requests_seen_;
          return true;
        },
        [&] { return Joined(Requests()); });
  }

  void ExpectMessageBox(const std::wstring& text) {
    HWND box = WaitFor("a message box", [&]() -> std::optional<HWND> {
      auto boxes = TopLevelWindowsOf(process_id_, L"#32770");
      if (!boxes.empty() && IsWindowVisible(boxes.front())) return boxes.front();
      if (!Running()) throw Failure("the program ended without a message box");
      return std::nullopt;
    });
    std::wstring title = WindowText(box).value_or(L"");
    std::wstring shown = WindowText(GetDlgItem(box, MessageBoxTextId)).value_or(L"");
    if (title != program_name_) throw Failure("message box title \"" + text::ToUtf8(title) + "\", expected \"" + text::ToUtf8(program_name_) + "\"");
    if (shown != text) throw Failure("message box says \"" + text::ToUtf8(shown) + "\", expected \"" + text::ToUtf8(text) + "\"");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    WaitFor("the message box to close", [&]() -> std::optional<bool> {
      if (!IsWindow(box)) return true;
      return std::nullopt;
    });
  }

  void ExpectHidden() {
    if (IsWindowVisible(MainWindow())) throw Failure("the main window is shown");
  }

  void ExpectExit(const std::wstring& code) {
    WaitFor("the program to end", [&]() -> std::optional<bool> {
      if (!Running()) return true;
      return std::nullopt;
    });
    DWORD exit_code = 0;
    GetExitCodeProcess(process_.value, &exit_code);
    if (std::to_wstring(exit_code) != code)
      throw Failure("exit code " + std::to_string(exit_code) + ", expected " + text::ToUtf8(code));
  }

  std::wstring program_;
  std::wstring program_name_;
  std::string log_path_;
  Handle process_;
  DWORD process_id_ = 0;
  HWND main_window_ = nullptr;
  std::size_t status_seen_ = 0;
  std::size_t requests_seen_ = 0;
};

struct DesktopCloser {
  void operator()(HDESK desktop) const { CloseDesktop(desktop); }
};
using Desktop = std::unique_ptr<std::remove_pointer_t<HDESK>, DesktopCloser>;

// A desktop of the driver's own, for this thread, which must have no window yet, and for the
// program; its name.
std::wstring MoveToOwnDesktop(Desktop& desktop) {
  std::wstring name = L"pryl-driver-" + std::to_wstring(GetCurrentProcessId());
  desktop.reset(CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr));
  if (!desktop || !SetThreadDesktop(desktop.get()))
    throw Failure("cannot make a desktop of its own (error " + std::to_string(GetLastError()) + ")");
  return name;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> words;
  if (arguments) words.assign(arguments + 1, arguments + count);
  LocalFree(arguments);
  const bool own_desktop = !words.empty() && words[0] == L"--own-desktop";
  if (own_desktop) words.erase(words.begin());
  if (words.empty()) {
    std::fprintf(stderr, "usage: pryl-wine-driver [--own-desktop] <program.exe> <step>...\n");
    return 2;
  }
  std::wstring step = L"start";
  Desktop desktop;
  try {
    std::wstring desktop_name = own_desktop ? MoveToOwnDesktop(desktop) : L"";
    CoInitialize(nullptr);
    Session session(words[0], desktop_name);
    for (std::size_t i = 1; i < words.size(); ++i) {
      step = words[i];
      session.Run(step);
      std::printf("ok   %s\n", text::ToUtf8(step).c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& failure) {
    std::printf("FAIL %s: %s\n", text::ToUtf8(step).c_str(), failure.what());
    return 1;
  }
  return 0;
}
