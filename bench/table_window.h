#pragma once
// The main window's 25 controls made through the window toolkit from the table the window tests
// check the window against, with no device, no discovery and no handlers: what showing that window
// costs the toolkit by itself, the floor of the program's start.
#include <string>

#include "platform/ui.h"
#include "reference/main_window.h"

namespace bench {

class TableWindow : public ui::Form {
 public:
  TableWindow()
      : ui::Form(std::wstring(main_window::Caption), main_window::ClientWidth, main_window::ClientHeight,
                 {L"Tahoma", 11}) {
    using main_window::Kind;
    for (const main_window::ControlRow& row : main_window::Controls) {
      ui::Bounds bounds{row.left, row.top, row.width, row.height};
      std::wstring caption(row.caption);
      ui::Font font{std::wstring(row.font), row.font_height};
      switch (row.kind) {
        case Kind::Label: Add<ui::Label>(bounds, caption, font, row.visible); break;
        case Kind::Shape: Add<ui::Shape>(bounds); break;
        case Kind::Panel: Add<ui::Panel>(bounds, row.tab_order); break;
        case Kind::Memo: Add<ui::Memo>(bounds, font, row.tab_order); break;
        case Kind::RadioButton: Add<ui::RadioButton>(bounds, caption, font, row.tab_order); break;
        case Kind::Button: Add<ui::Button>(bounds, caption, font, row.tab_order); break;
      }
    }
  }
  void FormCreate() {}
};

}  // namespace bench
