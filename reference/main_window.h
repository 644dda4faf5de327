#pragma once
// The main window as it is meant to be: its 25 controls in creation order (later ones lie on
// top), each with its place and size at 96 dpi, caption, font, tab order and whether it shows
// before a device is found. The window tests of both toolkits check the window they make against
// this one table, so a slip in the window's own table is caught on either; the start bench shows
// it, with nothing behind it, as the toolkit's floor.
#include <array>
#include <string_view>

#include "platform/ui.h"

namespace main_window {

inline constexpr std::wstring_view Caption = L"Velthar Technologies PRYL Controller App Version 1.0";
inline constexpr int ClientWidth = 543;
inline constexpr int ClientHeight = 628;

enum class Kind { Label, Shape, Panel, Memo, RadioButton, Button };

struct ControlRow {
  std::string_view name;  // the window's member
  Kind kind;
  int left, top, width, height;  // a label's size is that of its text, whatever is given here
  std::wstring_view caption;     // none for shapes, the panel and the memo
  std::wstring_view font;        // none for shapes and the panel
  int font_height;
  int tab_order;  // -1 where the control has none; a panel has one but takes no focus
  bool visible;
};

inline constexpr std::array<ControlRow, 25> Controls{{
    {"Label4", Kind::Label, 24, 160, 363, 23, L"Click on any Channel Button to select a channel.", L"Calibri", 19, -1, true},
    {"StatusLabel", Kind::Label, 24, 514, 53, 23, L"Status:", L"Calibri", 19, -1, true},
    {"Shape1", Kind::Shape, 24, 494, 499, 3, L"", L"", 0, -1, true},
    {"Label_BL_Version_Caption", Kind::Label, 24, 16, 152, 23, L"Bootloader Version:", L"Calibri", 19, -1, true},
    {"Label_SW_Version_Caption", Kind::Label, 24, 45, 137, 23, L"Software Version:", L"Calibri", 19, -1, true},
    {"Label_HW_Version_Caption", Kind::Label, 24, 75, 144, 23, L"Hardware Version:", L"Calibri", 19, -1, true},
    {"Label_BL_Version", Kind::Label, 220, 16, 40, 23, L"XXXX", L"Calibri", 19, -1, false},
    {"Label_SW_Version", Kind::Label, 220, 46, 40, 23, L"XXXX", L"Calibri", 19, -1, false},
    {"Label_HW_Version", Kind::Label, 220, 76, 40, 23, L"XXXX", L"Calibri", 19, -1, false},
    {"Shape2", Kind::Shape, 24, 144, 499, 3, L"", L"", 0, -1, true},
    {"Label_SN_Caption", Kind::Label, 24, 105, 114, 23, L"Serial Number:", L"Calibri", 19, -1, true},
    {"Label_SN", Kind::Label, 220, 107, 40, 23, L"XXXX", L"Calibri", 19, -1, false},
    {"Label1", Kind::Label, 24, 191, 493, 23, L"Click on the \"Disable All Channels\" button to disable all channels.",
     L"Calibri", 19, -1, true},
    {"Label2", Kind::Label, 24, 248, 141, 23, L"Channel Selection:", L"Calibri", 19, -1, true},
    {"Panel1", Kind::Panel, 24, 248, 172, 218, L"", L"", 0, 2, true},
    {"Memo1", Kind::Memo, 24, 544, 499, 65, L"", L"Tahoma", 12, 0, true},
    {"RadioButtonCH1", Kind::RadioButton, 35, 277, 113, 18, L"   Channel 1", L"Tahoma", 18, 1, true},
    {"RadioButtonCH2", Kind::RadioButton, 35, 300, 113, 17, L"   Channel 2", L"Tahoma", 18, 3, true},
    {"RadioButtonCH3", Kind::RadioButton, 36, 323, 112, 17, L"   Channel 3", L"Tahoma", 18, 4, true},
    {"RadioButtonCH4", Kind::RadioButton, 36, 346, 113, 16, L"   Channel 4", L"Tahoma", 18, 5, true},
    {"RadioButtonCH5", Kind::RadioButton, 36, 368, 113, 17, L"   Channel 5", L"Tahoma", 18, 6, true},
    {"RadioButtonCH6", Kind::RadioButton, 36, 391, 113, 17, L"   Channel 6", L"Tahoma", 18, 7, true},
    {"RadioButtonCH7", Kind::RadioButton, 36, 414, 113, 17, L"   Channel 7", L"Tahoma", 18, 8, true},
    {"RadioButtonCH8", Kind::RadioButton, 36, 437, 112, 17, L"   Channel 8", L"Tahoma", 18, 9, true},
    {"ButtonDisable", Kind::Button, 278, 305, 171, 53, L"Disable all Channels", L"Tahoma", 18, 10, true},
}};

// Whether the toolkit's control is of the kind a row says.
inline bool IsKind(const ui::Control& control, Kind kind) {
  switch (kind) {
    case Kind::Label: return dynamic_cast<const ui::Label*>(&control);
    case Kind::Shape: return dynamic_cast<const ui::Shape*>(&control);
    case Kind::Panel: return dynamic_cast<const ui::Panel*>(&control);
    case Kind::Memo: return dynamic_cast<const ui::Memo*>(&control);
    case Kind::RadioButton: return dynamic_cast<const ui::RadioButton*>(&control);
    case Kind::Button: return dynamic_cast<const ui::Button*>(&control);
  }
  return false;
}

// The device's values as the simulated PRYL reports them, for the labels that show them.
inline constexpr std::array<std::wstring_view, 4> DeviceValues = {L"V1.2", L"V2.0", L"V1.0", L"PRYL000000001"};

}  // namespace main_window
