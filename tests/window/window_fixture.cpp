#include "window_fixture.h"

#include <QApplication>

namespace window_test {

QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == QStringLiteral("Velthar Technologies PRYL Controller App Version 1.0")) return widget;
  return nullptr;
}

}  // namespace window_test
