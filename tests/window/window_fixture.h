#pragma once
// What the window tests share: the Qt widgets behind the toolkit's controls, for clicks that go
// through Qt as a user's do.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace window_test {

// The main window's Qt window; null when it does not exist.
QWidget* MainWindow();

// The main window's child of that kind with that text.
template <class Widget>
Widget* ChildWithText(const QString& text) {
  QWidget* window = MainWindow();
  if (!window) return nullptr;
  for (Widget* child : window->findChildren<Widget*>())
    if (child->text() == text) return child;
  return nullptr;
}

using Request = std::vector<std::uint8_t>;

}  // namespace window_test
