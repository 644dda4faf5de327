#include "window_fixture.h"

#include <QApplication>

namespace window_test {

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == QStringLiteral("Velthar Technologies PRYL Controller App Version 1.0")) return widget;
  return nullptr;
}

}  // namespace window_test
