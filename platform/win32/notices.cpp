// Timers and port notices on the Win32 message loop. The system tells every top-level window,
// hidden ones too, when a COM port arrives or leaves (WM_DEVICECHANGE with a port's broadcast), so
// a hidden window of its own hears it. Windows says nothing on an idle port's handle; the
// removal's broadcast is the notice.
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <map>
#include <string_view>

#include "platform/ui.h"
#include "platform/win32/guarded.h"
#include "platform/win32/window_class.h"

namespace ui {

namespace {

// Thread timers carry no window; their id leads back to the timer.
std::map<UINT_PTR, Timer*>& Timers() {
  static std::map<UINT_PTR, Timer*> timers;
  return timers;
}

void CALLBACK OnThreadTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto found = Timers().find(id);
  if (found != Timers().end() && found->second->OnTimer) Guarded(GetActiveWindow(), found->second->OnTimer);
}

constexpr wchar_t NoticeClassName[] = L"PrylPortNotices";

}  // namespace

struct Timer::Native {
  UINT_PTR id = 0;
};

Timer::Timer() : native_(std::make_unique<Native>()) {}

Timer::~Timer() { Stop(); }

void Timer::Start(int interval_ms) {
  Stop();
  native_->id = SetTimer(nullptr, 0, static_cast<UINT>(interval_ms), OnThreadTimer);
  if (native_->id) Timers()[native_->id] = this;
}

void Timer::Stop() {
  if (!native_->id) return;
  KillTimer(nullptr, native_->id);
  Timers().erase(native_->id);
  native_->id = 0;
}

bool Timer::Active() const { return native_->id != 0; }

struct PortNotices::Native {
  HWND window = nullptr;
};

namespace {

void Tell(PortNotices& notices, WPARAM change, const DEV_BROADCAST_HDR* header) {
  if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT || !notices.OnEvent) return;
  if (change != DBT_DEVICEARRIVAL && change != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header);
  // The name ends where the broadcast's size says, terminated or not.
  const std::size_t name_offset = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);
  if (header->dbch_size <= name_offset) return;
  std::wstring_view name(port->dbcp_name, (header->dbch_size - name_offset) / sizeof(wchar_t));
  name = name.substr(0, name.find(L'\0'));
  Guarded(GetActiveWindow(), [&] {
    notices.OnEvent({change == DBT_DEVICEARRIVAL ? PortEvent::Kind::Arrived : PortEvent::Kind::Left,
                     std::wstring(name)});
  });
}

LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* notices = static_cast<PortNotices*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(notices));
  } else if (message == WM_DEVICECHANGE) {
    if (auto* notices = reinterpret_cast<PortNotices*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      Tell(*notices, wparam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam));
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

PortNotices::PortNotices() : native_(std::make_unique<Native>()) {
  RegisterWindowClass(NoticeClassName, NoticeProc, ClassLook::Hidden);
  // Top-level and never shown: a message-only window would not get the broadcast.
  native_->window = CreateWindowExW(WS_EX_TOOLWINDOW, NoticeClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), this);
}

PortNotices::~PortNotices() {
  if (native_->window) {
    SetWindowLongPtrW(native_->window, GWLP_USERDATA, 0);
    DestroyWindow(native_->window);
  }
}

void PortNotices::Watch(std::uint32_t) {}

void PortNotices::StopWatching() {}

}  // namespace ui
