// The main window's controls as the Win32 toolkit makes them, seen through its native windows:
// against the one table of the window's controls, and every caption and label measured against
// its control and the window in the fonts this run has (the suite runs again with fontconfig
// limited to DejaVu Sans alone). The suite carries the program's manifest, so the controls are
// the ones the program shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/exit_routines.h"
#include "platform/ui.h"
#include "reference/main_window.h"
#include "support/win32_windows.h"
#include "window/Unit1.h"

namespace {

using main_window::ControlRow;
using main_window::IsKind;
using main_window::Kind;

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

bool HasWindow(Kind kind) { return kind == Kind::Memo || kind == Kind::RadioButton || kind == Kind::Button; }

using win32_windows::ClassOf;
using win32_windows::RectInParent;
using win32_windows::TextOf;

// The native window of a row: of its class, at its place, with its caption.
HWND WindowFor(HWND form, const ControlRow& row) {
  const wchar_t* window_class = row.kind == Kind::Memo ? L"Edit" : L"Button";
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect = RectInParent(child);
    if (lstrcmpiW(ClassOf(child).c_str(), window_class) == 0 && rect.left == row.left && rect.top == row.top &&
        (row.kind == Kind::Memo || TextOf(child) == row.caption))
      return child;
  }
  return nullptr;
}

struct GdiFont {
  explicit GdiFont(const ControlRow& row)
      : handle(CreateFontW(-row.font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           std::wstring(row.font).c_str())) {}
  ~GdiFont() { DeleteObject(handle); }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;
  HFONT handle;
};

struct Measured {
  int text = 0;      // the caption's width
  int half_zero = 0;  // half the width of a digit, which the system leaves after a radio's box
  std::wstring face;  // the face the system chose
};

SIZE TextSize(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {metrics.tmAveCharWidth, metrics.tmHeight};
}

Measured Measure(HFONT font, std::wstring_view text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  Measured measured;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  measured.text = size.cx;
  GetTextExtentPoint32W(dc, L"0", 1, &size);
  measured.half_zero = size.cx / 2;
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  measured.face = face;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return measured;
}

// The room a native control gives its caption: a radio button's box (13 pixels) and the gap after
// it go first; a push button keeps its edges (3 pixels each side) clear.
int CaptionRoom(const ControlRow& row, int width, const Measured& measured) {
  return row.kind == Kind::RadioButton ? width - 13 - measured.half_zero : width - 2 * 3;
}

// Where a control had to grow, it keeps margins clear around its text as native controls do: a
// push button 4 pixels inside its edges, a radio button 3 pixels after the text for the focus
// rectangle.
int MarginsWhenGrown(const ControlRow& row) { return row.kind == Kind::RadioButton ? 3 : 2 * 4; }

bool LiesOn(const ControlRow& panel, long left, long top) {
  return left >= panel.left && left < panel.left + panel.width && top >= panel.top && top < panel.top + panel.height;
}

class MainWindowControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::Application.Initialize(); }
  static void TearDownTestSuite() { exit_routines::RunAll(); }

  void SetUp() override {
    form_ = std::make_unique<TForm1>();
    window_ = win32_windows::OwnTopLevel(L"TForm1", std::wstring(main_window::Caption).c_str());
    ASSERT_NE(window_, nullptr);
    RECT client;
    GetClientRect(window_, &client);
    client_ = client;
  }

  std::unique_ptr<TForm1> form_;
  HWND window_ = nullptr;
  RECT client_{};
};

TEST_F(MainWindowControls, MatchTheTable) {
  EXPECT_EQ(client_.right, main_window::ClientWidth);
  EXPECT_EQ(client_.bottom, main_window::ClientHeight);
  ASSERT_EQ(form_->Controls().size(), main_window::Controls.size());
  struct FocusTaker {
    int tab_order;
    bool radio;
    HWND window;
  };
  std::vector<FocusTaker> focus_takers;
  for (std::size_t i = 0; i < main_window::Controls.size(); ++i) {
    const ControlRow& row = main_window::Controls[i];
    ui::Control& control = *form_->Controls()[i];
    SCOPED_TRACE(std::string(row.name));
    ASSERT_TRUE(IsKind(control, row.kind)) << "created in another place or of another kind";
    EXPECT_EQ(control.Visible(), row.visible);
    const ui::Bounds& bounds = control.BoundsAt96Dpi();
    EXPECT_EQ(bounds.Left, row.left);
    EXPECT_EQ(bounds.Top, row.top);
    if (auto* label = dynamic_cast<ui::Label*>(&control)) {
      // Painted on the window, a label shows its font only in the size of its text.
      EXPECT_EQ(label->Caption(), row.caption);
      GdiFont font(row);
      EXPECT_EQ(bounds.Width, Measure(font.handle, row.caption).text);
      continue;
    }
    if (!HasWindow(row.kind)) {
      EXPECT_EQ(bounds.Width, row.width);
      EXPECT_EQ(bounds.Height, row.height);
      continue;
    }
    HWND window = WindowFor(window_, row);
    ASSERT_NE(window, nullptr) << "no such native control at " << row.left << "," << row.top;
    EXPECT_EQ((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0, row.visible);
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), row.font);
    EXPECT_EQ(font.lfHeight, -row.font_height);
    RECT rect = RectInParent(window);
    EXPECT_EQ(rect.bottom - rect.top, row.height);
    // A control grows only where its caption does not fit.
    Measured measured = Measure(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), row.caption);
    if (row.caption.empty() || measured.text <= CaptionRoom(row, row.width, measured)) {
      EXPECT_EQ(rect.right - rect.left, row.width);
    } else {
      EXPECT_GT(rect.right - rect.left, row.width);
    }
    focus_takers.push_back({row.tab_order, row.kind == Kind::RadioButton, window});
  }
  std::ranges::sort(focus_takers, {}, &FocusTaker::tab_order);
  // The radio buttons are one tab stop: the first of them while none is selected.
  std::vector<HWND> expected, visited;
  bool radio_seen = false;
  for (const FocusTaker& taker : focus_takers)
    if (!taker.radio || !std::exchange(radio_seen, true)) expected.push_back(taker.window);
  HWND first = GetNextDlgTabItem(window_, nullptr, FALSE);
  HWND item = first;
  do {
    visited.push_back(item);
    item = GetNextDlgTabItem(window_, item, FALSE);
  } while (item && item != first && visited.size() <= expected.size());
  EXPECT_EQ(visited, expected);
}

// Every caption is measured in the font its control really got, against the room the control
// gives it, against the window and against the panel it lies on (inside its frame, 1 pixel). Prints
// what it measured, so a run in other fonts shows what changed.
void ExpectCaptionsWhole(HWND form_window, TForm1& form, const RECT& client) {
  const ControlRow* panel = nullptr;
  for (const ControlRow& row : main_window::Controls)
    if (row.kind == Kind::Panel) panel = &row;
  ASSERT_NE(panel, nullptr);
  for (std::size_t i = 0; i < main_window::Controls.size(); ++i) {
    const ControlRow& row = main_window::Controls[i];
    if (row.caption.empty()) continue;
    SCOPED_TRACE(std::string(row.name));
    ui::Control& control = *form.Controls()[i];
    RECT rect{};
    std::wstring caption(row.caption);
    Measured measured;
    int room = 0;
    bool smaller = false;
    if (auto* label = dynamic_cast<ui::Label*>(&control)) {
      // A label is painted on the window, uncut by anything but the window's edge; its font may
      // have shrunk for that, which only the size of its text shows.
      caption = label->Caption();
      ui::Bounds fitted = label->FittedBounds();
      rect = {fitted.Left, fitted.Top, fitted.Left + fitted.Width, fitted.Top + fitted.Height};
      GdiFont font(row);
      measured = Measure(font.handle, caption);
      smaller = fitted.Height < TextSize(font.handle).cy;
      measured.text = fitted.Width;
      room = client.right - fitted.Left;
    } else {
      HWND window = WindowFor(form_window, row);
      ASSERT_NE(window, nullptr);
      rect = RectInParent(window);
      measured = Measure(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), caption);
      room = CaptionRoom(row, rect.right - rect.left, measured);
    }
    std::printf("%-26s %-20s %2dpx %-10s text %3d room %3d  control %3ld x %2ld at %3ld,%3ld\n",
                std::string(row.name).c_str(), Narrow(measured.face).c_str(), row.font_height,
                smaller ? "(smaller)" : row.kind != Kind::Label && rect.right - rect.left > row.width ? "(widened)" : "",
                measured.text, room,
                rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
    EXPECT_LE(measured.text, room) << "\"" << Narrow(caption) << "\" is cut";
    if (row.kind != Kind::Label && rect.right - rect.left > row.width) {
      EXPECT_LE(measured.text + MarginsWhenGrown(row), room) << "the text touches its frame";
    }
    if (LiesOn(*panel, rect.left, rect.top)) {
      EXPECT_LE(rect.right, panel->left + panel->width - 1) << "leaves its panel";
    }
    EXPECT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= client.right && rect.bottom <= client.bottom)
        << "leaves the window";
  }
}

TEST_F(MainWindowControls, CaptionsAndLabelsAreWholeInTheMachinesFonts) {
  ExpectCaptionsWhole(window_, *form_, client_);
  // The device's values, which come after the window was laid out.
  for (auto [label, value] : {std::pair{form_->Label_BL_Version, main_window::DeviceValues[0]},
                              std::pair{form_->Label_SW_Version, main_window::DeviceValues[1]},
                              std::pair{form_->Label_HW_Version, main_window::DeviceValues[2]},
                              std::pair{form_->Label_SN, main_window::DeviceValues[3]}})
    label->SetCaption(std::wstring(value));
  ExpectCaptionsWhole(window_, *form_, client_);
}

}  // namespace
