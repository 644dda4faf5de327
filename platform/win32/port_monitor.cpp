// The port events on the Win32 message loop. The system tells every top-level window, hidden ones
// too, when a COM port arrives or leaves (WM_DEVICECHANGE with a port's broadcast), so a hidden
// window of its own hears it. Windows says nothing on an idle port's handle; the removal's
// broadcast tells that the port left.
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <string_view>

#include "platform/port_monitor.h"
#include "platform/win32/guarded.h"
#include "platform/win32/window_class.h"

namespace ui {

struct PortMonitor::Native {
  HWND window = nullptr;
};

namespace {

constexpr wchar_t MonitorClassName[] = L"PrylPortMonitor";

void Tell(PortMonitor& monitor, WPARAM change, const DEV_BROADCAST_HDR* header) {
  if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT || !monitor.OnEvent) return;
  if (change != DBT_DEVICEARRIVAL && change != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* port = reinterpret_cast<const DEV_BROADCAST_PORT_W*>(header);
  // The name ends where the broadcast's size says, terminated or not.
  const std::size_t name_offset = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);
  if (header->dbch_size <= name_offset) return;
  std::wstring_view name(port->dbcp_name, (header->dbch_size - name_offset) / sizeof(wchar_t));
  name = name.substr(0, name.find(L'\0'));
  Guarded(GetActiveWindow(), [&] {
    using Kind = port_events::Event::Kind;
    monitor.OnEvent({change == DBT_DEVICEARRIVAL ? Kind::Arrived : Kind::Left, std::wstring(name)});
  });
}

LRESULT CALLBACK MonitorProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* monitor = static_cast<PortMonitor*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(monitor));
  } else if (message == WM_DEVICECHANGE) {
    if (auto* monitor = reinterpret_cast<PortMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      Tell(*monitor, wparam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam));
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

PortMonitor::PortMonitor() : native_(std::make_unique<Native>()) {
  RegisterWindowClass(MonitorClassName, MonitorProc, ClassLook::Hidden);
  // Top-level and never shown: a message-only window would not get the broadcast.
  native_->window = CreateWindowExW(WS_EX_TOOLWINDOW, MonitorClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), this);
}

PortMonitor::~PortMonitor() {
  if (native_->window) {
    SetWindowLongPtrW(native_->window, GWLP_USERDATA, 0);
    DestroyWindow(native_->window);
  }
}

void PortMonitor::Watch(std::uint32_t) {}

void PortMonitor::StopWatching() {}

// Wine sends no WM_DEVICECHANGE, nor do some serial drivers on Windows.
bool PortMonitor::Announces() const { return false; }

}  // namespace ui
