// The toolkit on Qt Widgets. Positions are Qt's device-independent pixels, which are the 96-dpi
// figures; Qt scales them and the pixel-sized fonts for the monitor.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "platform/exit_routines.h"
#include "platform/qt/guarded.h"
#include "platform/qt/start.h"
#include "platform/ui.h"

namespace ui {

TApplication Application;

namespace {

QString ToQt(std::wstring_view text) { return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())); }

QFont ToQt(const Font& font) {
  QFont qt_font(ToQt(font.Name));
  qt_font.setPixelSize(font.Height);
  return qt_font;
}

// The room a control gives its caption, where the style draws it.
int CaptionRoom(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  bool radio = qobject_cast<const QRadioButton*>(&button);
  return button.style()
      ->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &button)
      .width();
}

// Captions are never cut, whatever fonts the machine has. A button too narrow for its caption
// grows to the right to the size the style asks for, which keeps its margins around the text, as
// far as room allows; where even that is too little, its font shrinks until the caption fits.
// Where the caption fits, the 96-dpi figures stay.
void FitCaption(QAbstractButton& button, const Bounds& bounds, int room) {
  auto needed = [&] {
    button.resize(bounds.Width, bounds.Height);
    int text = QFontMetrics(button.font()).horizontalAdvance(button.text());
    return text <= CaptionRoom(button) ? bounds.Width : std::max(bounds.Width, button.sizeHint().width());
  };
  int width = needed();
  while (width > room && button.font().pixelSize() > 1) {
    QFont smaller = button.font();
    smaller.setPixelSize(smaller.pixelSize() - 1);
    button.setFont(smaller);
    width = needed();
  }
  button.resize(width, bounds.Height);
}

// A label has the size of its text, in a font small enough for the room.
void FitCaption(QLabel& label, int room) {
  while (label.sizeHint().width() > room && label.font().pixelSize() > 1) {
    QFont smaller = label.font();
    smaller.setPixelSize(smaller.pixelSize() - 1);
    label.setFont(smaller);
  }
  label.resize(label.sizeHint());
}

// The window reports its closing to the form, which decides whether it may close.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(std::function<bool()> may_close) : may_close_(std::move(may_close)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    bool may_close = false;
    // A close handler that fails keeps the window.
    Guarded(this, [&] { may_close = may_close_(); });
    if (may_close)
      event->accept();
    else
      event->ignore();
  }

 private:
  std::function<bool()> may_close_;
};

// The system's window-frame colour, which Qt has no role for.
constexpr QColor WindowFrameColour{0, 0, 0};

class ShapeWidget : public QWidget {
 public:
  explicit ShapeWidget(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    constexpr int outline = 3;
    QPen pen(WindowFrameColour, outline);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(outline / 2, outline / 2, -(outline - outline / 2), -(outline - outline / 2)));
  }
};

// Native radio buttons put their caption close to the circle, and the window's widths count on
// that; Qt's styles leave twice the gap, which would widen every channel button.
class NativeSpacingStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// ---- What screen readers see -------------------------------------------------------------------

// The panel, a frame drawn on the window, to tell it among the window's widgets.
class PanelFrame : public QFrame {
 public:
  using QFrame::QFrame;
};

// The panel a radio button lies on, where its top-left corner does; none for other widgets.
QWidget* PanelUnder(const QWidget& widget) {
  if (!qobject_cast<const QRadioButton*>(&widget) || !widget.parentWidget()) return nullptr;
  for (QObject* sibling : widget.parentWidget()->children())
    if (auto* panel = dynamic_cast<PanelFrame*>(sibling); panel && panel->geometry().contains(widget.pos())) return panel;
  return nullptr;
}

// The children screen readers see of the window or of a panel: the window's widgets, with the
// radio buttons that lie on a panel under that panel, whose group they are.
std::vector<QWidget*> AccessibleChildren(QWidget& of) {
  QWidget* window = dynamic_cast<PanelFrame*>(&of) ? of.parentWidget() : &of;
  std::vector<QWidget*> children;
  if (!window) return children;
  for (QObject* object : window->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget->isWindow()) continue;
    QWidget* panel = PanelUnder(*widget);
    if ((panel ? panel : window) == &of) children.push_back(widget);
  }
  return children;
}

// The window (a frame to screen readers, not a filler) and a panel (the group of its radio
// buttons), each with the children above.
class ContainerAccessible : public QAccessibleWidget {
 public:
  ContainerAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
  int childCount() const override { return static_cast<int>(AccessibleChildren(*widget()).size()); }
  QAccessibleInterface* child(int index) const override {
    std::vector<QWidget*> children = AccessibleChildren(*widget());
    if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(children[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    std::vector<QWidget*> children = AccessibleChildren(*widget());
    auto found = child ? std::ranges::find(children, child->object()) : children.end();
    return found == children.end() ? -1 : static_cast<int>(found - children.begin());
  }
};

// A radio button, as Qt's own shows it, but a child of the panel it lies on.
class RadioAccessible : public QAccessibleWidget {
 public:
  explicit RadioAccessible(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}
  QAccessibleInterface* parent() const override {
    if (QWidget* panel = PanelUnder(*widget())) return QAccessible::queryAccessibleInterface(panel);
    return QAccessibleWidget::parent();
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = Button().isChecked();
    return state;
  }
  QStringList actionNames() const override { return QStringList{toggleAction()} + QAccessibleWidget::actionNames(); }
  void doAction(const QString& action) override {
    if (action == toggleAction() || action == pressAction())
      Button().click();
    else
      QAccessibleWidget::doAction(action);
  }

 private:
  QRadioButton& Button() const { return *static_cast<QRadioButton*>(widget()); }
};

// Asked for every class of an object, from the most derived one; Qt owns what it returns.
QAccessibleInterface* AccessibleFor(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  if (dynamic_cast<FormWindow*>(widget)) return new ContainerAccessible(widget, QAccessible::Window);
  if (dynamic_cast<PanelFrame*>(widget)) return new ContainerAccessible(widget, QAccessible::Grouping);
  if (auto* button = qobject_cast<QRadioButton*>(widget); button && dynamic_cast<FormWindow*>(button->parentWidget()))
    return new RadioAccessible(button);
  return nullptr;
}

// The program reads no command line, so Qt gets the program's path alone; it names the
// application after it, which message boxes use as their title.
struct QtArguments {
  std::string program;
  char* argv[2] = {nullptr, nullptr};
  int argc = 1;

  QtArguments() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    program = error ? std::string("PRYL_Controller_Application") : exe.string();
    argv[0] = program.data();
  }
};

QtArguments& Arguments() {
  static QtArguments arguments;
  return arguments;
}

std::unique_ptr<QApplication> qt_application;
// Asking Qt to leave its loop outside the loop would make every later nested loop return at
// once, and with it every wait.
bool running = false;

void LeaveRun() {
  if (running) QCoreApplication::exit(0);
}

exit_routines::Routine saved_exit_routine = nullptr;
bool exit_routine_installed = false;

void ToolkitExit() {
  Application.DestroyMainForm();
  qt_application.reset();
  exit_routine_installed = false;
  exit_routines::ExitProc = saved_exit_routine;
}

}  // namespace

struct Control::Native {
  std::unique_ptr<QWidget> widget;
  // Set when a radio button became selected; the click that did it then runs OnClick.
  bool became_selected = false;
};

struct Form::Native {
  std::unique_ptr<FormWindow> window;
  std::unique_ptr<QButtonGroup> radio_group;
  // The lowest control that is not drawn on the window itself; labels and shapes go beneath it.
  QWidget* lowest_windowed = nullptr;
  std::vector<std::pair<int, QWidget*>> tab_chain;
  std::vector<Bounds> panels;
  bool closed = false;

  int RoomFor(const Bounds& bounds) const { return ui::RoomFor(bounds, panels, window->width()); }

  // Labels, shapes and the panel are drawn on the window: beneath every windowed control, in the
  // order they were created among themselves.
  void PlaceDrawn(QWidget& widget) const {
    if (lowest_windowed) widget.stackUnder(lowest_windowed);
  }
  void PlaceWindowed(QWidget& widget, int tab_order) {
    if (!lowest_windowed) lowest_windowed = &widget;
    tab_chain.emplace_back(tab_order, &widget);
    std::stable_sort(tab_chain.begin(), tab_chain.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < tab_chain.size(); ++i)
      QWidget::setTabOrder(tab_chain[i - 1].second, tab_chain[i].second);
  }
};

// ---- Control ---------------------------------------------------------------------------------

Control::Control(Form& form, Bounds bounds, bool visible)
    : form_(form), bounds_(bounds), visible_(visible), native_(std::make_unique<Native>()) {}

Control::~Control() = default;

void Control::SetVisible(bool visible) {
  visible_ = visible;
  native_->widget->setVisible(visible);
}

void Control::SetAccessibleName(std::wstring_view name) { native_->widget->setAccessibleName(ToQt(name)); }

namespace {

template <class Widget>
Widget& Place(Control::Native& native, Form& form, const Bounds& bounds, bool visible) {
  auto widget = std::make_unique<Widget>(form.native().window.get());
  Widget& placed = *widget;
  placed.setGeometry(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  placed.setVisible(visible);
  native.widget = std::move(widget);
  return placed;
}

}  // namespace

// ---- Label -----------------------------------------------------------------------------------

Label::Label(Form& form, Bounds bounds, std::wstring caption, Font font, bool visible)
    : Control(form, bounds, visible), caption_(std::move(caption)), font_(std::move(font)) {
  auto& label = Place<QLabel>(*native_, form, bounds, visible);
  label.setTextFormat(Qt::PlainText);
  label.setFont(ToQt(font_));
  label.setText(ToQt(caption_));
  FitCaption(label, form.native().RoomFor(bounds_));
  form.native().PlaceDrawn(label);
}

void Label::SetCaption(std::wstring caption) {
  caption_ = std::move(caption);
  auto& label = static_cast<QLabel&>(*native_->widget);
  // A short caption gets back the font a long one had to give up.
  label.setFont(ToQt(font_));
  label.setText(ToQt(caption_));
  FitCaption(label, form_.native().RoomFor(bounds_));
}

// A label's buddy is what Qt's accessibility names it the label of; without a mnemonic in its
// caption, the buddy takes no shortcut and changes nothing shown.
void Label::SetCaptionOf(Control& control) {
  static_cast<QLabel&>(*native_->widget).setBuddy(control.native().widget.get());
}

Bounds Label::FittedBounds() const {
  const QWidget& widget = *native_->widget;
  return {bounds_.Left, bounds_.Top, widget.width(), widget.height()};
}

// ---- Shape and Panel -------------------------------------------------------------------------

Shape::Shape(Form& form, Bounds bounds) : Control(form, bounds, true) {
  auto& shape = Place<ShapeWidget>(*native_, form, bounds, true);
  form.native().PlaceDrawn(shape);
}

// A frame takes no focus, so it has no place in the tab order.
Panel::Panel(Form& form, Bounds bounds, int) : Control(form, bounds, true) {
  auto& frame = Place<PanelFrame>(*native_, form, bounds, true);
  frame.setFrameStyle(QFrame::Box | QFrame::Plain);
  frame.setLineWidth(PanelFrameWidth);
  QPalette palette = frame.palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Dark));
  frame.setPalette(palette);
  frame.setAutoFillBackground(false);
  form.native().PlaceDrawn(frame);
  // Labels made before the panel that lie on it fit again, now inside its frame.
  form.native().panels.push_back(bounds);
  for (const auto& control : form.Controls())
    if (auto* label = dynamic_cast<Label*>(control.get()); label && LiesOn(label->BoundsAt96Dpi(), bounds))
      label->SetCaption(label->Caption());
}

// ---- Memo ------------------------------------------------------------------------------------

Memo::Memo(Form& form, Bounds bounds, Font font, int tab_order) : Control(form, bounds, true) {
  auto& edit = Place<QPlainTextEdit>(*native_, form, bounds, true);
  edit.setFont(ToQt(font));
  edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next control, as it leaves a native memo; the box stays editable.
  edit.setTabChangesFocus(true);
  QPalette palette = edit.palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  edit.setPalette(palette);
  form.native().PlaceWindowed(edit, tab_order);
}

// Qt tells screen readers of the inserted text, as of a log; where it can, it also announces the
// line.
void Memo::Append(std::wstring_view line) {
  auto& edit = static_cast<QPlainTextEdit&>(*native_->widget);
  edit.appendPlainText(ToQt(line));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent announcement(&edit, ToQt(line));
  QAccessible::updateAccessibility(&announcement);
#endif
  // As a native memo does, the caret moves to the end and the box scrolls to it.
  edit.moveCursor(QTextCursor::End);
  edit.ensureCursorVisible();
  edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
}

std::vector<std::wstring> Memo::Lines() const {
  const auto& edit = static_cast<const QPlainTextEdit&>(*native_->widget);
  std::vector<std::wstring> lines;
  const QTextDocument& document = *edit.document();
  if (document.isEmpty()) return lines;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    lines.push_back(block.text().toStdWString());
  return lines;
}

// ---- RadioButton -----------------------------------------------------------------------------

RadioButton::RadioButton(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order)
    : Control(form, bounds, true), caption_(std::move(caption)) {
  auto& button = Place<QRadioButton>(*native_, form, bounds, true);
  button.setFont(ToQt(font));
  button.setText(ToQt(caption_));
  button.setAccessibleName(ToQt(caption_).trimmed());
  FitCaption(button, bounds, form.native().RoomFor(bounds));
  form.native().radio_group->addButton(&button);
  form.native().PlaceWindowed(button, tab_order);
  // toggled comes before clicked within one click; SetChecked blocks both.
  QObject::connect(&button, &QAbstractButton::toggled, [native = native_.get()](bool checked) {
    if (checked) native->became_selected = true;
  });
  QObject::connect(&button, &QAbstractButton::clicked, [this] {
    if (!std::exchange(native_->became_selected, false)) return;
    if (OnClick) Guarded(form_.native().window.get(), OnClick);
  });
}

bool RadioButton::Checked() const { return static_cast<const QRadioButton&>(*native_->widget).isChecked(); }

void RadioButton::SetChecked(bool checked) {
  auto& button = static_cast<QRadioButton&>(*native_->widget);
  QButtonGroup& group = *form_.native().radio_group;
  QSignalBlocker quiet(button);
  // An exclusive group keeps one button selected; clearing the last one needs it lifted.
  group.setExclusive(checked);
  button.setChecked(checked);
  group.setExclusive(true);
  native_->became_selected = false;
  // Qt makes the button that last had the focus the group's tab stop; a selection the program
  // sets or clears makes it the selected button, or the first, as the user's own selection does.
  QAbstractButton* stop = group.checkedButton();
  if (!stop && !group.buttons().isEmpty()) stop = group.buttons().first();
  for (QAbstractButton* member : group.buttons()) {
    const int policy = member->focusPolicy();
    member->setFocusPolicy(static_cast<Qt::FocusPolicy>(member == stop ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
  }
}

void RadioButton::Click() { static_cast<QRadioButton&>(*native_->widget).click(); }

// ---- Button ----------------------------------------------------------------------------------

Button::Button(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order)
    : Control(form, bounds, true), caption_(std::move(caption)) {
  auto& button = Place<QPushButton>(*native_, form, bounds, true);
  button.setFont(ToQt(font));
  button.setText(ToQt(caption_));
  // Enter clicks the button that has the focus, as Space does.
  button.setAutoDefault(true);
  FitCaption(button, bounds, form.native().RoomFor(bounds));
  form.native().PlaceWindowed(button, tab_order);
  QObject::connect(&button, &QAbstractButton::clicked, [this] {
    if (OnClick) Guarded(form_.native().window.get(), OnClick);
  });
}

void Button::Click() { static_cast<QPushButton&>(*native_->widget).click(); }

// ---- Form ------------------------------------------------------------------------------------

Form::Form(std::wstring caption, int client_width, int client_height, Font font)
    : caption_(std::move(caption)), font_(std::move(font)), native_(std::make_unique<Native>()) {
  if (!QApplication::instance()) throw std::logic_error("The application must be initialised before a window is created.");
  native_->window = std::make_unique<FormWindow>([this] {
    CloseAction action = CloseAction::Free;
    if (OnClose) OnClose(action);
    if (action == CloseAction::Keep) return false;
    native_->closed = true;
    if (Application.MainForm() == this) LeaveRun();
    return true;
  });
  native_->radio_group = std::make_unique<QButtonGroup>();
  native_->radio_group->setExclusive(true);

  FormWindow& window = *native_->window;
  window.setWindowTitle(ToQt(caption_));
  window.setFont(ToQt(font_));
  window.setFixedSize(client_width, client_height);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(), screen->availableGeometry()));
}

Form::~Form() {
  // Controls go first: their widgets are children of the window.
  controls_.clear();
}

void Form::Close() { native_->window->close(); }

bool Form::Showing() const { return native_->window->isVisible(); }

// ---- TApplication ----------------------------------------------------------------------------

void TApplication::Initialize() {
  if (!QApplication::instance()) {
    QtArguments& arguments = Arguments();
    qt_application = StartApplication(arguments.argc, arguments.argv);
    // After the application's own, so that it is asked first.
    QAccessible::installFactory(AccessibleFor);
    // The main window's closing ends the run, not the last window's.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(new NativeSpacingStyle);  // the application owns its style
  }
  if (!exit_routine_installed) {
    saved_exit_routine = exit_routines::ExitProc;
    exit_routines::ExitProc = ToolkitExit;
    exit_routine_installed = true;
  }
}

void TApplication::FinishCreation() {
  if (main_form_ && ShowMainForm && !terminated_) main_form_->native().window->show();
}

void TApplication::Run() {
  if (terminated_ || !main_form_ || main_form_->native().closed) return;
  running = true;
  QApplication::exec();
  running = false;
}

void TApplication::Terminate() {
  terminated_ = true;
  LeaveRun();
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace ui
