// The window with a PRYL found at start: the device's values, channel selection and disable, and
// what the status box says for the device's statuses, when a click comes while a command runs,
// and when the window is closed during a command. (While the PRYL is away: waiting_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "recorded_message_box.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"
#include "window/Unit1.h"
#include "window_fixture.h"
#include "support/qt_keys.h"
#include "support/recorded_waits.h"

namespace window_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::wstring_view Successful = L"Operation successful";
constexpr std::wstring_view BusyLine = L"The previous command is still running; this click was ignored.";
// Reads shortened to this, and a reply later than one of them: the command waits between reads,
// and what the test puts in that wait runs there.
constexpr std::uint32_t ShortRead = 100;
constexpr std::uint32_t ReplyAfterOneReadTimedOut = 150;

class ConnectedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application.Initialize();
    recorded_message_box::Clear();
    recorded_waits::Reset();
    simulated::ListDevices({{sim::Options{}.serial, simulator_.PortName()}});
    ui::Application.CreateForm(Form1);
    ASSERT_NE(PrylDevice, nullptr) << "no PRYL found on " << simulator_.PortPath();
    simulator_.ClearRequests();
  }

  void TearDown() override { EndWindow(); }

  sim::Simulator simulator_;
};

TEST_F(ConnectedWindow, ShowsTheDeviceValuesAndSaysItIsConnected) {
  EXPECT_THAT(Lines(), ElementsAre(L"Searching for PRYL...", L"Connected to PRYL."));
  for (auto [label, value] : {std::pair{Form1->Label_BL_Version, L"V1.2"}, std::pair{Form1->Label_SW_Version, L"V2.0"},
                              std::pair{Form1->Label_HW_Version, L"V1.0"},
                              std::pair{Form1->Label_SN, L"PRYL000000001"}}) {
    EXPECT_EQ(label->Caption(), value);
    EXPECT_TRUE(label->Visible());
    auto* shown = ChildWithText<QLabel>(QString::fromWCharArray(value));
    ASSERT_NE(shown, nullptr) << text::ToUtf8(value);
    EXPECT_TRUE(shown->isVisible()) << text::ToUtf8(value);
  }
  // The serial number is longer than the "XXXX" the label was laid out for.
  EXPECT_GT(Form1->Label_SN->FittedBounds().Width, Form1->Label_SN->BoundsAt96Dpi().Width);
  EXPECT_TRUE(Form1->Showing());
  EXPECT_THAT(Selected(), IsEmpty());
  EXPECT_THAT(recorded_message_box::Shown(), IsEmpty());
}

class ChannelButton : public ConnectedWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ChannelButton, SelectsItsChannelByIndex) {
  const int channel = GetParam();
  UserClickChannel(channel);
  EXPECT_THAT(simulator_.Requests(), ElementsAre(Request{9, 0, 1, static_cast<std::uint8_t>(channel - 1)}));
  EXPECT_EQ(LastLine(), Successful);
  EXPECT_THAT(Selected(), ElementsAre(channel));
}

INSTANTIATE_TEST_SUITE_P(EachOfTheEight, ChannelButton, ::testing::Range(1, 9),
                         [](const auto& info) { return "Channel" + std::to_string(info.param); });

TEST_F(ConnectedWindow, OnlyANewSelectionSendsACommand) {
  UserClickChannel(3);
  UserClickChannel(3);
  Form1->RadioButtonCH4->SetChecked(true);
  EXPECT_THAT(simulator_.Requests(), ElementsAre(Request{9, 0, 1, 2}));
  EXPECT_EQ(Lines().size(), 3u);
  EXPECT_THAT(Selected(), ElementsAre(4));
}

TEST_F(ConnectedWindow, StatusOneReadsUnrecognizedCommandAndKeepsTheAcceptedChannel) {
  UserClickChannel(2);
  simulator_.SetFaults({.status = {{9, 1}}});
  UserClickChannel(6);
  EXPECT_EQ(LastLine(), L"Unrecognized command");
  EXPECT_EQ(ErrorCode, 1);
  EXPECT_THAT(Selected(), ElementsAre(2));
}

struct DisableCase {
  std::uint8_t status;
  std::wstring_view line;
};

void PrintTo(const DisableCase& c, std::ostream* os) { *os << "status " << int{c.status}; }

class DisableButton : public ConnectedWindow, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(DisableButton, ReportsTheStatusAndClearsEveryChannel) {
  UserClickChannel(4);
  simulator_.SetFaults({.status = {{6, GetParam().status}}});
  UserClickDisable();
  EXPECT_EQ(simulator_.Requests().back(), (Request{6, 0, 0}));
  EXPECT_EQ(LastLine(), GetParam().line);
  EXPECT_THAT(Selected(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, DisableButton,
                         ::testing::Values(DisableCase{0, L"All Channels disabled"}, DisableCase{3, L"Invalid string size"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// A second click while the first command waits between its reads. Until the device has accepted
// the running command, the buttons show the channel it accepted last, whatever is clicked.
struct SecondClick {
  const char* name;
  void (*click)();
  std::vector<int> selected_after_refusal;
};

void PrintTo(const SecondClick& c, std::ostream* os) { *os << c.name; }

class ClickDuringCommand : public ConnectedWindow, public ::testing::WithParamInterface<SecondClick> {};

TEST_P(ClickDuringCommand, IsRefusedAndTheButtonsShowTheAcceptedChannel) {
  UserClickChannel(2);
  simulator_.ClearRequests();
  ShortenReads(ShortRead);
  simulator_.SetFaults({.delay_ms = ReplyAfterOneReadTimedOut});

  bool handled = false;
  std::wstring line_then;
  std::vector<int> selected_then;
  recorded_waits::DuringNextWait([&] {
    handled = true;
    GetParam().click();
    line_then = LastLine();
    selected_then = Selected();
  });
  Form1->RadioButtonCH1->Click();

  ASSERT_TRUE(handled) << "the command handled no window event";
  EXPECT_EQ(line_then, BusyLine);
  EXPECT_EQ(selected_then, GetParam().selected_after_refusal);
  EXPECT_EQ(LastLine(), Successful);
  EXPECT_THAT(Selected(), ElementsAre(1));
  EXPECT_THAT(simulator_.Requests(), ElementsAre(Request{9, 0, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClickDuringCommand,
                         ::testing::Values(SecondClick{"Channel5", [] { UserClickChannel(5); }, {2}},
                                           SecondClick{"Disable", [] { UserClickDisable(); }, {2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectedWindow, CloseDuringCommandTakesEffectAfterIt) {
  ShortenReads(ShortRead);
  simulator_.SetFaults({.delay_ms = ReplyAfterOneReadTimedOut});
  bool handled = false, showing_then = false, port_open_then = false;
  recorded_waits::DuringNextWait([&] {
    handled = true;
    Form1->Close();
    showing_then = Form1->Showing();
    port_open_then = PrylDevice->PortOpen();
  });
  UserClickChannel(3);

  ASSERT_TRUE(handled) << "the command handled no window event";
  EXPECT_TRUE(showing_then);
  EXPECT_TRUE(port_open_then);
  EXPECT_EQ(LastLine(), Successful);
  EXPECT_FALSE(Form1->Showing());
  EXPECT_FALSE(PrylDevice->PortOpen());
  EXPECT_THAT(recorded_message_box::Shown(), IsEmpty());
}

TEST_F(ConnectedWindow, StatusBoxKeepsTheNewestLineInView) {
  for (int line = 1; line <= 12; ++line) Info(L"line " + std::to_wstring(line));
  QApplication::processEvents();
  auto* box = MainWindow()->findChild<QPlainTextEdit*>();
  ASSERT_NE(box, nullptr);
  QScrollBar& scroll = *box->verticalScrollBar();
  EXPECT_GT(scroll.maximum(), 0) << "about four lines fit, so twelve must scroll";
  EXPECT_EQ(scroll.value(), scroll.maximum());
  EXPECT_EQ(Lines().back(), L"line 12");
}

// By keyboard alone, from the window's first moment: what the program adds to the toolkit's keys
// (tests/toolkit): the focus starts in the status box, the channel buttons come next, a key that
// selects a channel sends it to the PRYL, the disable button's Enter sends the disable and clears
// the channels, so that the first one is the group's stop again; typing stays in the status box,
// after the window's last line.
struct KeyStep {
  const char* keys;  // tab, shift+tab, down, space, enter; anything else is typed
  std::string focus;
  std::vector<Request> sent;
};

const std::vector<KeyStep> KeyboardSession{
    {"tab", "   Channel 1", {}},
    {"space", "   Channel 1", {{9, 0, 1, 0}}},
    {"down", "   Channel 2", {{9, 0, 1, 1}}},
    {"tab", "Disable all Channels", {}},
    {"enter", "Disable all Channels", {{6, 0, 0}}},
    {"shift+tab", "   Channel 1", {}},
    {"shift+tab", "status box", {}},
    {"abc", "status box", {}},
};

std::string FocusName() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return "nothing";
  if (qobject_cast<QPlainTextEdit*>(focus)) return "status box";
  if (auto* button = qobject_cast<QAbstractButton*>(focus)) return button->text().toStdString();
  return focus->metaObject()->className();
}

TEST_F(ConnectedWindow, WorksByKeyboardAlone) {
  QWidget* window = MainWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(FocusName(), "status box");
  for (std::size_t i = 0; i < KeyboardSession.size(); ++i) {
    const KeyStep& step = KeyboardSession[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.keys);
    simulator_.ClearRequests();
    qt_keys::Press(step.keys);
    EXPECT_EQ(FocusName(), step.focus);
    EXPECT_EQ(simulator_.Requests(), step.sent);
  }
  // What was typed went into the box, after the last line the window wrote.
  EXPECT_THAT(Lines(), ElementsAre(L"Searching for PRYL...", L"Connected to PRYL.", Successful, Successful,
                                   L"All Channels disabledabc"));
  for (ui::RadioButton* button : Form1->ChannelButtons()) EXPECT_FALSE(button->Checked());
}

}  // namespace
}  // namespace window_test
