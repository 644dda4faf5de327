#include "window_fixture.h"

#include <QApplication>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"

namespace window_test {

namespace {
std::wstring Widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }
}  // namespace

void ListDevice(std::string_view serial_number, std::string_view port_name) {
  memory_store::ListDevices({{std::wstring(PRYL_VID_PID) + Widen(serial_number), Widen(port_name)}});
}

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
