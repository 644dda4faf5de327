// What the Win32 toolkit does beyond the contract the toolkit test holds both toolkits to: the
// dialog manager's tab order, a resolution change, and the port monitor's reading of the system's
// device broadcasts.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_monitor.h"
#include "platform/ui.h"
#include "support/win32_windows.h"

namespace {

const ui::Font Tahoma18{L"Tahoma", 18};

HWND FormWindow(const std::wstring& caption) { return win32_windows::OwnTopLevel(L"TForm1", caption.c_str()); }

TEST(Form, TabOrderFollowsTheGivenOrderNotTheCreationOrder) {
  ui::Form form(L"tab order", 300, 200, {L"Tahoma", 11});
  form.Add<ui::Memo>(ui::Bounds{10, 10, 100, 40}, ui::Font{L"Tahoma", 12}, 0);
  form.Add<ui::Panel>(ui::Bounds{10, 60, 120, 60}, 2);
  form.Add<ui::Button>(ui::Bounds{150, 60, 100, 30}, L"Last", Tahoma18, 3);
  form.Add<ui::RadioButton>(ui::Bounds{20, 70, 100, 18}, L"Second", Tahoma18, 1);

  HWND window = FormWindow(L"tab order");
  std::vector<std::wstring> order;
  HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  HWND item = first;
  do {
    wchar_t text[32] = {};
    GetWindowTextW(item, text, 32);
    wchar_t window_class[32] = {};
    GetClassNameW(item, window_class, 32);
    order.push_back(std::wstring(window_class) + L":" + text);
    item = GetNextDlgTabItem(window, item, FALSE);
  } while (item && item != first && order.size() < 10);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Edit:", L"Button:Second", L"Button:Last"}));
}

TEST(Form, AResolutionChangeScalesControlsAndFonts) {
  ui::Form form(L"dpi", 543, 628, {L"Tahoma", 11});
  form.Add<ui::Button>(ui::Bounds{278, 305, 171, 53}, L"Disable all Channels", Tahoma18, 0);
  HWND window = FormWindow(L"dpi");
  HWND button = FindWindowExW(window, nullptr, L"Button", L"Disable all Channels");
  ASSERT_NE(button, nullptr);

  RECT suggested{100, 100, 100 + 1100, 100 + 1300};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));

  RECT rect = win32_windows::RectInParent(button);
  EXPECT_EQ(rect.left, 556);
  EXPECT_EQ(rect.top, 610);
  EXPECT_EQ(rect.right - rect.left, 342);
  EXPECT_EQ(rect.bottom - rect.top, 106);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -36);
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.right - frame.left, suggested.right - suggested.left);
}

// What the system broadcasts to top-level windows when a device arrives or leaves: only ports'
// arrival and removal are told, with the name the broadcast's size holds.
TEST(PortMonitor, HearsBroadcastsOnAHiddenTopLevelWindowAndReadsOnlyPortsArrivalAndRemoval) {
  ui::PortMonitor ports;
  using Kind = port_events::Event::Kind;
  std::vector<std::pair<Kind, std::wstring>> told;
  ports.OnEvent = [&](const port_events::Event& event) { told.emplace_back(event.What, event.PortName); };
  HWND hears = win32_windows::OwnTopLevel(L"PrylPortMonitor");
  ASSERT_NE(hears, nullptr);
  EXPECT_FALSE(IsWindowVisible(hears));
  EXPECT_EQ(GetParent(hears), nullptr) << "a broadcast reaches top-level windows only";

  // name_chars: how much of the name the broadcast's size takes in.
  auto broadcast = [&](WPARAM change, DWORD type, const wchar_t* name, std::size_t name_chars) {
    std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_PORT_W) + 32 * sizeof(wchar_t), 0);
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
    port->dbcp_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + name_chars * sizeof(wchar_t));
    port->dbcp_devicetype = type;
    lstrcpynW(port->dbcp_name, name, 32);
    SendMessageW(hears, WM_DEVICECHANGE, change, reinterpret_cast<LPARAM>(port));
  };
  broadcast(DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, L"COM7", 5);
  broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, L"", 1);
  // An unterminated name followed by other bytes ends at the size; a broadcast too short for a
  // name is not a port's.
  broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, L"COM12XXXX", 5);
  broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, L"COM3", 0);
  EXPECT_EQ(told, (std::vector<std::pair<Kind, std::wstring>>{{Kind::Arrived, L"COM12"}}));
}

}  // namespace
