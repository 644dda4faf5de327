// The main window's controls as Qt shows them: against the one table of the window's controls,
// and every caption and label measured against its control and the window in the fonts this run
// has (the suite runs again with fontconfig limited to other fonts).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ui.h"
#include "reference/main_window.h"
#include "window/Unit1.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using main_window::ControlRow;
using main_window::IsKind;
using main_window::Kind;

QString ToQt(std::wstring_view text) { return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())); }

// The widget that shows a control of that kind: of its class, at its place, with its caption.
bool ShowsKind(const QWidget& widget, Kind kind) {
  const char* name = widget.metaObject()->className();
  switch (kind) {
    case Kind::Label: return qobject_cast<const QLabel*>(&widget);
    case Kind::Shape: return qstrcmp(name, "QWidget") == 0;
    case Kind::Panel: return qstrcmp(name, "QFrame") == 0;
    case Kind::Memo: return qobject_cast<const QPlainTextEdit*>(&widget);
    case Kind::RadioButton: return qobject_cast<const QRadioButton*>(&widget);
    case Kind::Button: return qobject_cast<const QPushButton*>(&widget);
  }
  return false;
}

QString TextOf(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  return {};
}

QWidget* WidgetFor(QWidget& window, const ControlRow& row, const QString& caption) {
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (ShowsKind(*child, row.kind) && child->pos() == QPoint(row.left, row.top) && TextOf(*child) == caption)
      return child;
  return nullptr;
}

// The room the control gives its caption, where the style draws it.
int CaptionRoom(const QWidget& widget) {
  if (qobject_cast<const QLabel*>(&widget)) return widget.contentsRect().width();
  QStyleOptionButton option;
  option.initFrom(&widget);
  option.text = TextOf(widget);
  bool radio = qobject_cast<const QRadioButton*>(&widget);
  return widget.style()
      ->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &widget)
      .width();
}

class MainWindowControls : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application.Initialize();
    form_ = std::make_unique<TForm1>();
    window_ = MainWindow();
    ASSERT_NE(window_, nullptr);
  }

  std::unique_ptr<TForm1> form_;
  QWidget* window_ = nullptr;
};

TEST_F(MainWindowControls, MatchTheTable) {
  EXPECT_EQ(form_->Caption(), main_window::Caption);
  EXPECT_EQ(window_->size(), QSize(main_window::ClientWidth, main_window::ClientHeight));
  ASSERT_EQ(form_->Controls().size(), main_window::Controls.size());
  std::vector<std::pair<int, QWidget*>> focus_takers;
  for (std::size_t i = 0; i < main_window::Controls.size(); ++i) {
    const ControlRow& row = main_window::Controls[i];
    const ui::Control& control = *form_->Controls()[i];
    SCOPED_TRACE(std::string(row.name));
    ASSERT_TRUE(IsKind(control, row.kind)) << "created in another place or of another kind";
    QWidget* widget = WidgetFor(*window_, row, ToQt(row.caption));
    ASSERT_NE(widget, nullptr) << "no such widget at " << row.left << "," << row.top;
    EXPECT_EQ(control.Visible(), row.visible);
    EXPECT_EQ(!widget->isHidden(), row.visible);
    if (row.kind != Kind::Label) {
      // A control grows only where its caption does not fit in this run's fonts.
      bool fits = row.caption.empty() || CaptionRoom(*widget) - (widget->width() - row.width) >=
                                             QFontMetrics(widget->font()).horizontalAdvance(TextOf(*widget));
      EXPECT_EQ(widget->height(), row.height);
      if (fits) {
        EXPECT_EQ(widget->width(), row.width);
      } else {
        EXPECT_GT(widget->width(), row.width);
      }
    }
    if (!row.font.empty()) {
      EXPECT_EQ(widget->font().family(), ToQt(row.font));
      EXPECT_EQ(widget->font().pixelSize(), row.font_height);
    }
    if (row.tab_order >= 0 && (widget->focusPolicy() & Qt::TabFocus)) focus_takers.emplace_back(row.tab_order, widget);
    EXPECT_EQ(bool(widget->focusPolicy() & Qt::TabFocus), row.kind == Kind::Memo || row.kind == Kind::RadioButton ||
                                                             row.kind == Kind::Button);
  }
  std::ranges::sort(focus_takers);
  // Tab visits the window's own controls in their order; widgets inside them do not count.
  std::vector<QWidget*> visited;
  QWidget* widget = focus_takers.front().second;
  do {
    if (widget->parentWidget() == window_ && (widget->focusPolicy() & Qt::TabFocus)) visited.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != focus_takers.front().second && visited.size() <= focus_takers.size());
  std::vector<QWidget*> expected;
  for (auto [order, taker] : focus_takers) expected.push_back(taker);
  EXPECT_EQ(visited, expected);
}

bool OnPanel(const ControlRow& panel, const ControlRow& row) {
  return row.left >= panel.left && row.left < panel.left + panel.width && row.top >= panel.top &&
         row.top < panel.top + panel.height;
}

// Every caption is measured in the font its widget really got, against the room its control gives
// it, against the window and against the panel it lies on. A control that had to grow keeps the
// style's margins around its text. Prints what it measured, so a run in other fonts shows what
// changed.
void ExpectCaptionsWhole(QWidget& window, TForm1& form) {
  const QRect client = window.rect();
  const ControlRow* panel_row = nullptr;
  for (const ControlRow& row : main_window::Controls)
    if (row.kind == Kind::Panel) panel_row = &row;
  ASSERT_NE(panel_row, nullptr);
  QWidget* panel = WidgetFor(window, *panel_row, {});
  ASSERT_NE(panel, nullptr);
  const QRect inside_frame = panel->geometry().adjusted(0, 0, -1, -1);
  for (std::size_t i = 0; i < main_window::Controls.size(); ++i) {
    const ControlRow& row = main_window::Controls[i];
    if (row.caption.empty()) continue;
    QString caption = ToQt(row.caption);
    if (auto* label = dynamic_cast<ui::Label*>(form.Controls()[i].get())) caption = ToQt(label->Caption());
    QWidget* widget = WidgetFor(window, row, caption);
    ASSERT_NE(widget, nullptr) << row.name;
    QFontMetrics metrics(widget->font());
    int text = metrics.horizontalAdvance(caption);
    int room = CaptionRoom(*widget);
    std::printf("%-26s %-20s %3dpx %-13s text %3d room %3d  control %3d x %2d at %3d,%3d\n",
                std::string(row.name).c_str(), QFontInfo(widget->font()).family().toUtf8().constData(),
                widget->font().pixelSize(), row.kind == Kind::Label ? "" : (widget->width() > row.width ? "(widened)" : ""),
                text, room, widget->width(), widget->height(), widget->x(), widget->y());
    EXPECT_LE(text, room) << row.name << ": \"" << caption.toStdString() << "\" is cut";
    EXPECT_TRUE(client.contains(widget->geometry())) << row.name << " leaves the window";
    if (OnPanel(*panel_row, row)) {
      EXPECT_TRUE(inside_frame.contains(widget->geometry())) << row.name << " leaves its panel";
    }
    if (row.kind != Kind::Label && widget->width() > row.width) {
      EXPECT_GE(widget->width(), widget->sizeHint().width()) << row.name << ": the text touches its frame";
    }
    if (row.kind == Kind::Label) {
      EXPECT_LE(metrics.height(), widget->height()) << row.name;
    }
  }
}

TEST_F(MainWindowControls, CaptionsAndLabelsAreWholeInTheMachinesFonts) {
  std::printf("fonts: Calibri is %s, Tahoma is %s\n",
              QFontInfo(QFont(QStringLiteral("Calibri"))).family().toUtf8().constData(),
              QFontInfo(QFont(QStringLiteral("Tahoma"))).family().toUtf8().constData());
  ExpectCaptionsWhole(*window_, *form_);
  // The device's values, which come after the window was laid out.
  for (auto [label, value] : {std::pair{form_->Label_BL_Version, main_window::DeviceValues[0]},
                              std::pair{form_->Label_SW_Version, main_window::DeviceValues[1]},
                              std::pair{form_->Label_HW_Version, main_window::DeviceValues[2]},
                              std::pair{form_->Label_SN, main_window::DeviceValues[3]}})
    label->SetCaption(std::wstring(value));
  ExpectCaptionsWhole(*window_, *form_);
}

}  // namespace
}  // namespace window_test
