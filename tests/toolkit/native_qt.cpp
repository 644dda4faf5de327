// The toolkit's windows as Qt widgets, offscreen.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "native.h"
#include "platform/announced/announce.h"
#include "support/qt_keys.h"

namespace native {
namespace {

QString ToQt(std::wstring_view text) { return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())); }

QWidget* WindowOf(std::wstring_view caption) {
  // Hidden windows are in this list too, so a form is found before its first show. Message boxes
  // are passed over, even one whose title equals the caption.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowTitle() == ToQt(caption) && !qobject_cast<QMessageBox*>(widget)) return widget;
  return nullptr;
}

// Throws where WindowOf returns null, so callers can use the reference unchecked and a wrong
// caption ends the test with a message.
QWidget& Window(const ui::Form& form) {
  QWidget* window = WindowOf(form.Caption());
  if (!window) throw std::logic_error("no window for the form");
  return *window;
}

QAbstractButton& Button(const ui::Form& form, std::wstring_view caption) {
  // The search goes down through all descendants, so a button inside a panel is found as well. The
  // text must match exactly, leading spaces included; of several equal captions the first found
  // wins.
  for (auto* button : Window(form).findChildren<QAbstractButton*>())
    if (button->text() == ToQt(caption)) return *button;
  throw std::logic_error("no button with that caption");
}

}  // namespace

void Show(const ui::Form& form) { Window(form).show(); }

void Click(const ui::Form& form, std::wstring_view caption) { QTest::mouseClick(&Button(form, caption), Qt::LeftButton); }

void PostClick(const ui::Form& form, std::wstring_view caption) {
  QAbstractButton* button = &Button(form, caption);
  // The button is looked up at once, so an unknown caption throws here and not in the event loop.
  // As the timer's context object it also cancels the click if it is destroyed first.
  QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

bool Checked(const ui::Form& form, std::wstring_view caption) { return Button(form, caption).isChecked(); }

void CloseByUser(const ui::Form& form) { Window(form).close(); }

const Toolkit This = Toolkit::Qt;

void Activate(const ui::Form& form) {
  QWidget& window = Window(form);
  window.show();
  window.activateWindow();
  // Activation arrives through events, which this wait handles; without it the focus could still
  // be unset when the first key is pressed.
  if (!QTest::qWaitForWindowActive(&window)) throw std::runtime_error("the window did not become active");
}

void Press(const ui::Form&, std::string_view keys) { qt_keys::Press(keys); }

std::wstring Focused(const ui::Form&) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return L"nothing";
  if (qobject_cast<QPlainTextEdit*>(focus)) return L"memo";
  if (auto* button = qobject_cast<QAbstractButton*>(focus)) return button->text().toStdWString();
  // Any other focused widget is named by its class, so a failed comparison shows what had the
  // focus.
  return QString::fromLatin1(focus->metaObject()->className()).toStdWString();
}

bool Exists(std::wstring_view form_caption) { return WindowOf(form_caption); }

bool Shown(std::wstring_view form_caption) {
  QWidget* window = WindowOf(form_caption);
  return window && window->isVisible();
}

// Qt gives every top-level window that is not a tool window a task bar button.
bool OnTaskbar(std::wstring_view form_caption) {
  QWidget* window = WindowOf(form_caption);
  return window && window->isWindow() && window->windowType() != Qt::Tool;
}

bool NewestLineInView(const ui::Form& form) {
  auto* memo = Window(form).findChild<QPlainTextEdit*>();
  if (!memo) return false;
  const QScrollBar& bar = *memo->verticalScrollBar();
  // A maximum of 0 means that the text fits without scrolling; value and maximum would then be
  // equal and prove nothing.
  return bar.maximum() > 0 && bar.value() == bar.maximum();
}

Fitted Measure(const ui::Form& form, std::wstring_view caption) {
  const QAbstractButton& button = Button(form, caption);
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  bool radio = qobject_cast<const QRadioButton*>(&button);
  // The style tells how much width is left for the caption, and it is asked by control type
  // because a radio button also has to draw its indicator.
  QRect contents = button.style()->subElementRect(
      radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &button);
  QRect at = button.geometry();
  return {{at.x(), at.y(), at.width(), at.height()}, button.font().pixelSize(),
          QFontMetrics(button.font()).horizontalAdvance(button.text()), contents.width()};
}

// A message box blocks the action in an event loop of its own, and the timer still fires there. It
// repeats, so an action that raises five boxes in turn gets five answers.
std::vector<SeenBox> AnswerBoxesDuring(const std::function<void()>& action) {
  std::vector<SeenBox> seen;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Recorded before the click, which closes the box.
    seen.push_back({box->windowTitle().toStdWString(), box->text().toStdWString(),
                    static_cast<int>(box->buttons().size()), box->icon() == QMessageBox::Critical,
                    box->windowModality() == Qt::ApplicationModal});
    box->button(QMessageBox::Ok)->click();
  });
  answerer.start(10);
  action();
  return seen;
}

// Here the program's port events are those it announces itself, as udev's monitor would.
void Announce(bool arrived, const std::wstring& port_name) { announced::Announce(arrived, port_name); }

}  // namespace native
