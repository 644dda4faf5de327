#pragma once
// What the window tests share: the Qt widgets behind the toolkit's controls, for clicks that go
// through Qt as a user's do.
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "window/connection_policy.h"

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

// The status box's lines, the last one ("" when there is none), and the numbers of the selected
// channel buttons.
std::vector<std::wstring> Lines();
std::wstring LastLine();
std::vector<int> Selected();

// Ends a test's window and forgets its device and the device list.
void EndWindow();

// Shortens every read of the connected PRYL's port to total_ms, so that a silent reply or a late
// one costs that instead of the 2.6 s a command's read may wait.
void ShortenReads(std::uint32_t total_ms);

// The waits between the window's tries while its PRYL is away, and between its looks at the device
// list where ports are not announced, shortened for a test.
inline constexpr Backoff ShortRetry{20, 30 * 20};
inline constexpr int ShortLook = 20;

// A mouse click on the button, delivered through Qt as the user's is.
void UserClickChannel(int channel);
void UserClickDisable();

}  // namespace window_test
