// What the Win32 toolkit does beyond the contract the toolkit test holds both toolkits to: the
// dialog manager's tab order, a resolution change, the objects screen readers get for what the
// form paints, and the port monitor's reading of the system's device broadcasts.
#include <windows.h>
#include <dbt.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/port_monitor.h"
#include "platform/ui.h"
#include "support/win32_readers.h"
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

// ---- Screen readers, as they ask: AccessibleObjectFromWindow --------------------------------

using win32_readers::ClientOf;
using win32_readers::Object;
using win32_readers::Self;

Object ChildOf(IAccessible& parent, long index) {
  VARIANT which = Self();
  which.lVal = index;
  IDispatch* child = nullptr;
  if (FAILED(parent.get_accChild(which, &child)) || !child) return nullptr;
  IAccessible* object = nullptr;
  child->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&object));
  child->Release();
  return Object(object);
}

std::wstring NameOf(IAccessible& object, HRESULT* result = nullptr) {
  return win32_readers::TextOf(object, &IAccessible::get_accName, result);
}

long StateOf(IAccessible& object) {
  VARIANT state{};
  object.get_accState(Self(), &state);
  return state.vt == VT_I4 ? state.lVal : -1;
}

class ScreenReaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }
};

// A reader may keep an object for as long as it likes; the form's controls may be long gone.
TEST_F(ScreenReaders, AnObjectKeptAfterItsFormIsGoneSaysSoAndReadsNothingOfIt) {
  Object kept;
  {
    ui::Form form(L"gone", 200, 100, {L"Tahoma", 11});
    form.Add<ui::Label>(ui::Bounds{10, 10, 40, 23}, L"Caption:", ui::Font{L"Calibri", 19});
    Object client = ClientOf(FormWindow(L"gone"));
    ASSERT_NE(client, nullptr);
    kept = ChildOf(*client, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(NameOf(*kept), L"Caption:");
  }
  HRESULT result = S_OK;
  EXPECT_EQ(NameOf(*kept, &result), L"");
  EXPECT_EQ(result, CO_E_OBJNOTCONNECTED);
  long children = -1;
  EXPECT_EQ(kept->get_accChildCount(&children), CO_E_OBJNOTCONNECTED);
  IDispatch* parent = nullptr;
  EXPECT_EQ(kept->get_accParent(&parent), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(parent, nullptr);
}

// A value shows its state and its place as the window paints it, also after a resolution change;
// a radio button's default action is the user's click; the client area tells the focus.
TEST_F(ScreenReaders, ObjectsFollowWhatTheFormShowsAndARadioButtonIsClickedAsByTheUser) {
  ui::Form form(L"readers", 300, 200, {L"Tahoma", 11});
  auto* caption = form.Add<ui::Label>(ui::Bounds{10, 10, 60, 23}, L"Serial:", ui::Font{L"Calibri", 19});
  auto* value = form.Add<ui::Label>(ui::Bounds{100, 10, 40, 23}, L"XXXX", ui::Font{L"Calibri", 19}, false);
  caption->SetCaptionOf(*value);
  form.Add<ui::Panel>(ui::Bounds{5, 50, 200, 40}, 1);
  auto* radio = form.Add<ui::RadioButton>(ui::Bounds{10, 60, 120, 18}, L"   Channel 1", Tahoma18, 0);
  int clicks = 0;
  radio->OnClick = [&] { ++clicks; };
  HWND window = FormWindow(L"readers");
  Object client = ClientOf(window);
  ASSERT_NE(client, nullptr);
  Object value_object = ChildOf(*client, 2);
  ASSERT_NE(value_object, nullptr);
  EXPECT_EQ(NameOf(*value_object), L"Serial:");
  EXPECT_TRUE(StateOf(*value_object) & STATE_SYSTEM_INVISIBLE) << "hidden until shown";

  value->SetCaption(L"PRYL000000001");
  value->SetVisible(true);
  RECT suggested{0, 0, 700, 500};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_FALSE(StateOf(*value_object) & STATE_SYSTEM_INVISIBLE);
  BSTR text = nullptr;
  ASSERT_EQ(value_object->get_accValue(Self(), &text), S_OK);
  EXPECT_EQ(std::wstring(text, SysStringLen(text)), L"PRYL000000001");
  SysFreeString(text);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  long left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(value_object->accLocation(&left, &top, &width, &height, Self()), S_OK);
  EXPECT_EQ(left, origin.x + 200);
  EXPECT_EQ(top, origin.y + 20);
  EXPECT_EQ(width, 2 * value->FittedBounds().Width);

  Object group = ChildOf(*client, 3);
  ASSERT_NE(group, nullptr);
  Object radio_object = ChildOf(*group, 1);
  ASSERT_NE(radio_object, nullptr);
  EXPECT_EQ(NameOf(*radio_object), L"Channel 1");
  ASSERT_EQ(radio_object->accDoDefaultAction(Self()), S_OK);
  MSG pending;
  while (PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE)) ui::Application.ProcessMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(radio->Checked());
  EXPECT_TRUE(StateOf(*radio_object) & STATE_SYSTEM_CHECKED);

  // The client area tells the focused control, though it lies deeper.
  SetFocus(FindWindowExW(window, nullptr, L"Button", L"   Channel 1"));
  VARIANT focus{};
  ASSERT_EQ(client->get_accFocus(&focus), S_OK);
  ASSERT_EQ(focus.vt, VT_DISPATCH);
  IAccessible* focused = nullptr;
  focus.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&focused));
  VariantClear(&focus);
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(NameOf(*Object(focused)), L"Channel 1");
  // The radio button itself says that it has the focus, and its group that it lies in it.
  VARIANT own{};
  ASSERT_EQ(radio_object->get_accFocus(&own), S_OK);
  EXPECT_EQ(own.vt, VT_I4);
  EXPECT_EQ(own.lVal, CHILDID_SELF);
  VARIANT in_group{};
  ASSERT_EQ(group->get_accFocus(&in_group), S_OK);
  ASSERT_EQ(in_group.vt, VT_DISPATCH);
  VariantClear(&in_group);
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
