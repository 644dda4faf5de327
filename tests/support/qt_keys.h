#pragma once
// Keyboard input as the Qt test programs send it, to the focused control as a user's keyboard does.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace qt_keys {

// A named key pressed and released, with Shift held for "shift+NAME": tab, space, enter, escape,
// up, down; other text is typed.
inline void Press(std::string_view keys) {
  static constexpr std::pair<std::string_view, Qt::Key> names[]{
      {"tab", Qt::Key_Tab},     {"up", Qt::Key_Up},        {"down", Qt::Key_Down},
      {"space", Qt::Key_Space}, {"enter", Qt::Key_Return}, {"escape", Qt::Key_Escape}};
  const bool shift = keys.starts_with("shift+");
  const std::string_view name = keys.substr(shift ? 6 : 0);
  auto found = std::ranges::find(names, name, &std::pair<std::string_view, Qt::Key>::first);
  QWidget* focus = QApplication::focusWidget();
  if (!focus) throw std::logic_error("no control has the focus");
  if (found == std::end(names))
    QTest::keyClicks(focus, QString::fromUtf8(keys.data(), static_cast<qsizetype>(keys.size())));
  else
    QTest::keyClick(focus, found->second, shift ? Qt::ShiftModifier : Qt::NoModifier);
}

}  // namespace qt_keys
