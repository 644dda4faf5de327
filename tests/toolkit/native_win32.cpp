// The toolkit's windows as native Win32 windows, under Wine at 96 dpi.
#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "native.h"
#include "support/win32_keys.h"
#include "support/win32_windows.h"

namespace native {
namespace {

using win32_windows::RectInParent;
using win32_windows::TextOf;

// Window class names ignore case in Win32, so the comparison does too.
bool OfClass(HWND window, const wchar_t* name) { return lstrcmpiW(win32_windows::ClassOf(window).c_str(), name) == 0; }

HWND Window(const ui::Form& form) {
  HWND window = win32_windows::OwnTopLevel(L"TForm1", form.Caption().c_str());
  if (!window) throw std::logic_error("no window for the form");
  return window;
}

// The last parameter carries the caller's vector through the system's enumeration; returning TRUE
// keeps the enumeration going.
BOOL CALLBACK AddWindow(HWND window, LPARAM windows) {
  reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
  return TRUE;
}

// The first child of that class (with that text, where one is given), at any depth.
HWND Child(HWND parent, const wchar_t* window_class, const std::wstring* text = nullptr) {
  std::vector<HWND> children;
  EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&children));
  for (HWND child : children)
    if (OfClass(child, window_class) && (!text || TextOf(child) == *text)) return child;
  return nullptr;
}

// Push buttons and radio buttons share the window class Button, so this finds either by its exact
// caption, or throws.
HWND Button(const ui::Form& form, std::wstring_view caption) {
  std::wstring text(caption);
  HWND button = Child(Window(form), L"Button", &text);
  if (!button) throw std::logic_error("no button with that caption");
  return button;
}

std::vector<HWND> ThreadWindows() {
  std::vector<HWND> windows;
  // This lists the top-level windows of the calling thread, message boxes among them. It finds the
  // toolkit's windows only when called on the thread that made them.
  EnumThreadWindows(GetCurrentThreadId(), AddWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) children.push_back(child);
  return children;
}

SeenBox Look(HWND box) {
  // Modal starts as true and is withdrawn below by the first form window still enabled. With no
  // form window at all it stays true, so a test of it needs a form.
  SeenBox seen{TextOf(box), {}, 0, false, true};
  // Texts longer than 255 characters would arrive cut.
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);  // the text's id in the system's box template
  seen.text = text;
  for (HWND child : Children(box)) {
    if (OfClass(child, L"Button") && IsWindowVisible(child)) ++seen.buttons;
    // The static control's type is a value in the low style bits, not a flag, so it is masked
    // before it is compared. A control that holds no icon answers STM_GETICON with 0 and does not
    // count.
    if (OfClass(child, L"Static") && IsWindowVisible(child) && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        SendMessageW(child, STM_GETICON, 0, 0))
      seen.error_icon = true;
  }
  // The box holds off input to each of the program's windows that is not its own.
  for (HWND window : ThreadWindows())
    if (OfClass(window, L"TForm1") && IsWindowEnabled(window)) seen.modal = false;
  return seen;
}

// The list that Answer fills, set while AnswerBoxesDuring runs its action and null otherwise. It
// is a global because a timer procedure is handed no pointer of the caller's.
std::vector<SeenBox>* answering = nullptr;

void CALLBACK Answer(HWND, UINT, UINT_PTR, DWORD) {
  // KillTimer leaves timer messages already in the queue, so a late tick may still come after the
  // list is gone.
  if (!answering) return;
  for (HWND window : ThreadWindows()) {
    // #32770 is the system's window class for dialogs, message boxes included.
    if (!OfClass(window, L"#32770") || !IsWindowVisible(window)) continue;
    answering->push_back(Look(window));
    // The box is looked at first, because this ends it, with the result that pressing OK would
    // give.
    EndDialog(window, IDOK);
  }
}

}  // namespace

void Show(const ui::Form& form) { ShowWindow(Window(form), SW_SHOW); }

// Sending returns only after the click and its handler are done; PostClick queues the same
// message, which waits for the next message loop.
void Click(const ui::Form& form, std::wstring_view caption) { SendMessageW(Button(form, caption), BM_CLICK, 0, 0); }

void PostClick(const ui::Form& form, std::wstring_view caption) { PostMessageW(Button(form, caption), BM_CLICK, 0, 0); }

bool Checked(const ui::Form& form, std::wstring_view caption) {
  return SendMessageW(Button(form, caption), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CloseByUser(const ui::Form& form) { SendMessageW(Window(form), WM_CLOSE, 0, 0); }

const Toolkit This = Toolkit::Win32;

namespace {

// The keyboard goes to the foreground window of a desktop, which every Wine program of the prefix
// shares: the suite's windows live on a desktop of their own, from before the first one is made,
// where no window of a program run beside the suite takes the focus or the keys.
struct OwnDesktop {
  HDESK desktop;
  OwnDesktop() {
    std::wstring name = L"pryl-toolkit-" + std::to_wstring(GetCurrentProcessId());
    desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop)) {
      std::fprintf(stderr, "toolkit_tests: cannot make a desktop of its own (error %lu)\n", GetLastError());
      std::exit(1);
    }
  }
  ~OwnDesktop() { CloseDesktop(desktop); }
  OwnDesktop(const OwnDesktop&) = delete;
  OwnDesktop& operator=(const OwnDesktop&) = delete;
};
const OwnDesktop own_desktop;

// Handles what the window's thread has queued, as the program's loop would.
void HandlePendingEvents() {
  MSG pending;
  while (PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE)) ui::Application.ProcessMessages();
}

}  // namespace

void Activate(const ui::Form& form) {
  HWND window = Window(form);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  HandlePendingEvents();
  if (GetForegroundWindow() != window) throw std::runtime_error("the window did not become active");
}

// Input from the keyboard goes to the foreground window's thread, this one, through its queue.
void Press(const ui::Form& form, std::string_view keys) {
  const std::wstring wide(keys.begin(), keys.end());
  std::vector<INPUT> inputs = win32_keys::Named(wide);
  if (inputs.empty()) inputs = win32_keys::Typed(wide);
  HWND window = Window(form);
  SetForegroundWindow(window);
  if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
    throw std::runtime_error("the keys could not be sent");
  // Still in front, it was all along: the keys are in this thread's queue.
  if (GetForegroundWindow() != window) throw std::runtime_error("another window took the keys");
  HandlePendingEvents();
}

std::wstring Focused(const ui::Form& form) {
  HWND focus = GetFocus();
  if (!focus || !IsChild(Window(form), focus)) return L"nothing";
  if (OfClass(focus, L"Edit")) return L"memo";
  return TextOf(focus);
}

bool Exists(std::wstring_view form_caption) { return win32_windows::OwnTopLevel(L"TForm1", std::wstring(form_caption).c_str()); }

bool Shown(std::wstring_view form_caption) {
  HWND window = win32_windows::OwnTopLevel(L"TForm1", std::wstring(form_caption).c_str());
  return window && IsWindowVisible(window);
}

bool OnTaskbar(std::wstring_view form_caption) {
  HWND window = win32_windows::OwnTopLevel(L"TForm1", std::wstring(form_caption).c_str());
  // Both style bits are masked but only one may be left: the window must ask for a task bar button
  // and must not be a tool window.
  return window && (GetWindowLongW(window, GWL_EXSTYLE) & (WS_EX_APPWINDOW | WS_EX_TOOLWINDOW)) == WS_EX_APPWINDOW;
}

bool NewestLineInView(const ui::Form& form) {
  HWND edit = Child(Window(form), L"Edit");
  if (!edit) return false;
  LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  // Lines are numbered from 0, so of 12 lines the last is 11; the message gives the index of that
  // line's first character, whose position is asked for next.
  LRESULT last_line_start = SendMessageW(edit, EM_LINEINDEX, lines - 1, 0);
  // The high word is a signed height: a line scrolled off above the top has a negative one, which
  // would read as a large positive number without the cast.
  int top = static_cast<short>(HIWORD(SendMessageW(edit, EM_POSFROMCHAR, last_line_start, 0)));
  RECT client;
  GetClientRect(edit, &client);
  return SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0) > 0 && top >= 0 && top < client.bottom;
}

// A radio button's box (13 pixels) and the gap after it, half a digit, go before its caption; a
// push button keeps its edges (3 pixels each side) clear.
Fitted Measure(const ui::Form& form, std::wstring_view caption) {
  HWND button = Button(form, caption);
  RECT at = RectInParent(button);
  auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
  LOGFONTW described{};
  GetObjectW(font, sizeof described, &described);
  HDC dc = GetDC(nullptr);
  // The text is measured in the button's own font, on a screen device context borrowed for this.
  // The old font goes back before the context is released, and the button's font is not deleted,
  // as it is still in use.
  HGDIOBJ old = SelectObject(dc, font);
  SIZE text{}, zero{};
  GetTextExtentPoint32W(dc, caption.data(), static_cast<int>(caption.size()), &text);
  GetTextExtentPoint32W(dc, L"0", 1, &zero);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  const int width = at.right - at.left;
  const bool radio = (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON ||
                     (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_RADIOBUTTON;
  // A font's height is negative when it was asked for by character height, so -18 is reported as
  // 18. For the room, a radio button 113 wide with a digit 10 wide leaves 113 - 13 - 5 = 95, and a
  // push button 171 wide leaves 165.
  return {{at.left, at.top, width, at.bottom - at.top}, static_cast<int>(std::abs(described.lfHeight)),
          static_cast<int>(text.cx), radio ? width - 13 - zero.cx / 2 : width - 2 * 3};
}

std::vector<SeenBox> AnswerBoxesDuring(const std::function<void()>& action) {
  std::vector<SeenBox> seen;
  answering = &seen;
  // The timer belongs to no window, so any message loop on this thread runs Answer, also the one
  // inside a message box that holds up the action. The list is set before it starts, and the id
  // returned here is what stops it.
  UINT_PTR timer = SetTimer(nullptr, 0, 20, Answer);
  action();
  KillTimer(nullptr, timer);
  answering = nullptr;
  return seen;
}

// What the system broadcasts to top-level windows, which the monitor's hidden window hears.
void Announce(bool arrived, const std::wstring& port_name) {
  HWND hears = win32_windows::OwnTopLevel(L"PrylPortMonitor");
  // The port's name follows the fixed part of the structure, so the buffer grows with it: COM7
  // adds five characters, its ending zero included.
  std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_PORT_W) + (port_name.size() + 1) * sizeof(wchar_t));
  auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
  port->dbcp_size = static_cast<DWORD>(bytes.size());
  port->dbcp_devicetype = DBT_DEVTYP_PORT;
  lstrcpynW(port->dbcp_name, port_name.c_str(), static_cast<int>(port_name.size() + 1));
  // The message carries a pointer into the local buffer, so it is sent and not posted: the buffer
  // has to last until the receiver has read it.
  SendMessageW(hears, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
               reinterpret_cast<LPARAM>(port));
}

}  // namespace native
