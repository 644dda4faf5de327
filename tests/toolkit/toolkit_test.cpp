// The window toolkit's contract (platform/ui.h, timer.h, port_monitor.h, message_box.h), one
// source for both toolkits: each is seen through its native windows (native.h). The radio group's
// selection rules on both ways of clicking, the status box's scrolling, captions fitted to their
// controls, closing, waits that keep handling input, the timer, the port monitor, message boxes,
// errors that handlers raise, and the application's start and end as the program runs them when
// no device is found.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "native.h"
#include "platform/exit_routines.h"
#include "platform/message_box.h"
#include "platform/port_monitor.h"
#include "platform/text.h"
#include "platform/timer.h"
#include "platform/ui.h"
#include "platform/wait.h"

namespace {

const ui::Font Tahoma18{L"Tahoma", 18};
const ui::Font Tahoma11{L"Tahoma", 11};
// The message boxes' title: the program file's name.
const std::wstring ProgramName = L"toolkit_tests";

// Handles events until the condition holds, for 10 s at the most.
template <class Condition>
bool HandleEventsUntil(Condition condition) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < give_up) waiting::WaitHandlingEvents(10);
  return condition();
}

// The routine installed before the toolkit's, which must run after it.
bool form_alive_when_earlier_routine_ran = true;
void EarlierRoutine() { form_alive_when_earlier_routine_ran = ui::Application.MainForm() != nullptr; }

// The program initialises the toolkit before it makes a window (Qt needs it for every window),
// and ends it through the exit routines.
class Toolkit : public ::testing::Environment {
 public:
  void SetUp() override {
    exit_routines::ExitProc = EarlierRoutine;
    ui::Application.Initialize();
  }
  void TearDown() override { exit_routines::RunAll(); }
};
[[maybe_unused]] const auto* const toolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

// Three channel buttons and a counter of the handler runs of each.
class RadioGroup : public ::testing::TestWithParam<bool> {
 protected:
  RadioGroup() {
    for (int i = 0; i < 3; ++i) {
      buttons.push_back(form.Add<ui::RadioButton>(ui::Bounds{10, 10 + 25 * i, 113, 18},
                                                  L"   Channel " + std::to_wstring(i + 1), Tahoma18, i));
      buttons.back()->OnClick = [this, i] { ++runs[i]; };
    }
  }

  // The parameter says how to click: through the toolkit, or on the native button as a user does.
  void ClickOn(int i) {
    if (GetParam()) native::Click(form, buttons[i]->Caption());
    else buttons[i]->Click();
  }

  std::vector<bool> Selection() const {
    std::vector<bool> selected;
    for (auto* button : buttons) selected.push_back(button->Checked());
    return selected;
  }

  std::vector<bool> NativeSelection() const {
    std::vector<bool> selected;
    for (auto* button : buttons) selected.push_back(native::Checked(form, button->Caption()));
    return selected;
  }

  ui::Form form{L"radio group", 200, 120, Tahoma11};
  std::vector<ui::RadioButton*> buttons;
  std::vector<int> runs = {0, 0, 0};
};

TEST_P(RadioGroup, ClickSelectsOneAndRunsItsHandlerOnlyWhenItBecomesSelected) {
  ClickOn(1);
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(Selection(), (std::vector<bool>{false, true, false}));

  ClickOn(1);
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0})) << "a click on the selected button runs nothing";

  ClickOn(2);
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(Selection(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(NativeSelection(), Selection());
}

TEST_P(RadioGroup, SettingTheSelectionRunsNoHandlerAndAClickAfterwardsSeesIt) {
  buttons[0]->SetChecked(true);
  EXPECT_EQ(Selection(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(NativeSelection(), Selection());
  ClickOn(0);
  EXPECT_EQ(runs, (std::vector<int>{0, 0, 0}));

  ClickOn(2);
  buttons[2]->SetChecked(false);
  EXPECT_EQ(Selection(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(NativeSelection(), Selection());
  ClickOn(2);
  EXPECT_EQ(runs, (std::vector<int>{0, 0, 2})) << "a cleared button runs its handler when clicked again";
}

INSTANTIATE_TEST_SUITE_P(Clicks, RadioGroup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NativeClick" : "ToolkitClick"; });

TEST(Memo, KeepsItsNewestLineInView) {
  ui::Form form(L"memo", 543, 628, Tahoma11);
  auto* memo = form.Add<ui::Memo>(ui::Bounds{24, 544, 499, 65}, ui::Font{L"Tahoma", 12}, 0);
  std::vector<std::wstring> lines;
  for (int i = 1; i <= 12; ++i) {
    lines.push_back(L"Line " + std::to_wstring(i));
    memo->Append(lines.back());
  }
  EXPECT_EQ(memo->Lines(), lines);
  EXPECT_TRUE(native::NewestLineInView(form));
}

// ---- By keyboard alone -----------------------------------------------------------------------

// What one key did: where the focus is afterwards, the control whose handler it ran (none:
// nothing ran) and the radio button selected afterwards (none: no button is).
struct KeyOutcome {
  std::wstring focus, ran, selected;
  bool operator==(const KeyOutcome&) const = default;
};

void PrintTo(const KeyOutcome& outcome, std::ostream* os) {
  *os << "focus on " << text::ToUtf8(outcome.focus) << ", ran " << text::ToUtf8(outcome.ran) << ", selected "
      << text::ToUtf8(outcome.selected);
}

// One key and what it did on each toolkit. The systems' own controls differ: before a radio
// button is selected an arrow key selects at once on Win32 and only moves the focus on Qt; on a
// push button Down stays on Win32 and goes on to the next control on Qt.
struct KeyStep {
  const char* keys;
  KeyOutcome win32, qt;
};

const std::wstring Ch1 = L"   Channel 1", Ch2 = L"   Channel 2", Ch3 = L"   Channel 3", Off = L"Off", None = L"none";

KeyStep Same(const char* keys, KeyOutcome outcome) { return {keys, outcome, outcome}; }

// From the window's first moment: the memo has the focus, as the first in the tab order; Tab and
// Shift+Tab go round it, the radio group (one stop: the selected button, or the first) and the
// push button; Up and Down move and select within the group; Space and Enter click; typing, Enter
// and Escape stay in the memo.
const std::vector<KeyStep> KeyboardSession{
    Same("tab", {Ch1, None, None}),
    Same("tab", {Off, None, None}),
    Same("tab", {L"memo", None, None}),
    Same("shift+tab", {Off, None, None}),
    Same("shift+tab", {Ch1, None, None}),
    Same("shift+tab", {L"memo", None, None}),
    Same("tab", {Ch1, None, None}),
    {"down", {Ch2, Ch2, Ch2}, {Ch2, None, None}},
    {"space", {Ch2, None, Ch2}, {Ch2, Ch2, Ch2}},
    Same("down", {Ch3, Ch3, Ch3}),
    Same("up", {Ch2, Ch2, Ch2}),
    Same("up", {Ch1, Ch1, Ch1}),
    Same("down", {Ch2, Ch2, Ch2}),
    Same("tab", {Off, None, Ch2}),
    Same("shift+tab", {Ch2, None, Ch2}),
    Same("space", {Ch2, None, Ch2}),
    Same("tab", {Off, None, Ch2}),
    Same("space", {Off, Off, None}),
    Same("shift+tab", {Ch1, None, None}),
    Same("tab", {Off, None, None}),
    Same("enter", {Off, Off, None}),
    Same("tab", {L"memo", None, None}),
    Same("abc", {L"memo", None, None}),
    Same("enter", {L"memo", None, None}),
    Same("escape", {L"memo", None, None}),
    Same("tab", {Ch1, None, None}),
    Same("tab", {Off, None, None}),
    {"down", {Off, None, None}, {L"memo", None, None}},
};

TEST(Keyboard, TabArrowsSpaceAndEnterWorkAsTheSystemsControlsDo) {
  ui::Form form(L"keyboard", 300, 260, Tahoma11);
  auto* memo = form.Add<ui::Memo>(ui::Bounds{10, 200, 280, 50}, ui::Font{L"Tahoma", 12}, 0);
  memo->Append(L"Ready.");
  form.Add<ui::Panel>(ui::Bounds{10, 10, 150, 100}, 2);
  std::wstring ran = None;
  std::vector<ui::RadioButton*> radios;
  for (auto [caption, tab_order, top] : {std::tuple{Ch1, 1, 20}, {Ch2, 3, 45}, {Ch3, 4, 70}}) {
    radios.push_back(form.Add<ui::RadioButton>(ui::Bounds{20, top, 113, 18}, caption, Tahoma18, tab_order));
    radios.back()->OnClick = [&ran, caption] { ran = caption; };
  }
  // As the window's disable button does, it clears the selection: the group's stop is the first
  // button again.
  form.Add<ui::Button>(ui::Bounds{180, 40, 100, 40}, Off, Tahoma18, 5)->OnClick = [&] {
    ran = Off;
    for (auto* radio : radios) radio->SetChecked(false);
  };
  native::Activate(form);
  ASSERT_EQ(native::Focused(form), L"memo");

  for (std::size_t i = 0; i < KeyboardSession.size(); ++i) {
    const KeyStep& step = KeyboardSession[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.keys);
    ran = None;
    native::Press(form, step.keys);
    std::wstring selected = None;
    for (auto* radio : radios)
      if (radio->Checked()) selected = radio->Caption();
    EXPECT_EQ((KeyOutcome{native::Focused(form), ran, selected}),
              native::This == native::Toolkit::Win32 ? step.win32 : step.qt);
  }
  EXPECT_EQ(memo->Lines(), (std::vector<std::wstring>{L"Ready.abc", L""})) << "typing goes to the memo";
  EXPECT_TRUE(form.Showing()) << "Escape closes nothing";
}

// ---- Captions, whatever fonts the machine has ---------------------------------------------

TEST(Captions, ACaptionThatFitsKeepsTheControlsPlaceSizeAndFont) {
  ui::Form form(L"fitting", 300, 200, Tahoma11);
  form.Add<ui::Button>(ui::Bounds{10, 50, 200, 30}, L"Off", Tahoma18, 0);
  native::Fitted fitted = native::Measure(form, L"Off");
  EXPECT_EQ(fitted.bounds.Left, 10);
  EXPECT_EQ(fitted.bounds.Top, 50);
  EXPECT_EQ(fitted.bounds.Width, 200);
  EXPECT_EQ(fitted.bounds.Height, 30);
  EXPECT_EQ(fitted.font_height, 18);
}

TEST(Captions, AControlTooNarrowGrowsToTheRightWhereTheWindowHasRoom) {
  ui::Form form(L"fitting", 300, 200, Tahoma11);
  form.Add<ui::Button>(ui::Bounds{10, 10, 60, 30}, L"Disable all Channels", Tahoma18, 0);
  native::Fitted fitted = native::Measure(form, L"Disable all Channels");
  EXPECT_LE(fitted.text, fitted.room) << "the caption is cut";
  EXPECT_GT(fitted.bounds.Width, 60);
  EXPECT_LE(fitted.bounds.Left + fitted.bounds.Width, 300);
  EXPECT_EQ(fitted.bounds.Left, 10);
  EXPECT_EQ(fitted.bounds.Height, 30);
  EXPECT_EQ(fitted.font_height, 18) << "there was room, so the font stays";
}

// On a panel a control may grow only up to the panel's frame; beyond that its font shrinks.
TEST(Captions, AControlWithoutRoomOnItsPanelGetsASmallerFont) {
  ui::Form form(L"fitting", 300, 200, Tahoma11);
  form.Add<ui::Panel>(ui::Bounds{150, 60, 100, 100}, 1);
  form.Add<ui::RadioButton>(ui::Bounds{155, 70, 60, 18}, L"   Channel 12345", Tahoma18, 2);
  native::Fitted fitted = native::Measure(form, L"   Channel 12345");
  EXPECT_LE(fitted.text, fitted.room) << "the caption is cut";
  EXPECT_LT(fitted.font_height, 18);
  EXPECT_LE(fitted.bounds.Left + fitted.bounds.Width, 150 + 100 - ui::PanelFrameWidth) << "it leaves its panel";
}

TEST(Captions, ALabelSizesItselfToItsCaptionAndShrinksItsFontAtTheWindowsEdge) {
  ui::Form form(L"fitting", 300, 200, Tahoma11);
  auto* roomy = form.Add<ui::Label>(ui::Bounds{10, 10, 40, 23}, L"XXXX", ui::Font{L"Calibri", 19});
  ui::Bounds short_text = roomy->FittedBounds();
  roomy->SetCaption(L"PRYL000000001");
  ui::Bounds long_text = roomy->FittedBounds();
  EXPECT_EQ(long_text.Left, 10);
  EXPECT_EQ(long_text.Top, 10);
  EXPECT_GT(short_text.Width, 0);
  EXPECT_GT(long_text.Width, short_text.Width * 2);
  EXPECT_EQ(long_text.Height, short_text.Height);
  EXPECT_GE(long_text.Height, 19);

  auto* at_edge = form.Add<ui::Label>(ui::Bounds{240, 50, 40, 23}, L"PRYL000000001", ui::Font{L"Calibri", 19});
  ui::Bounds fitted = at_edge->FittedBounds();
  EXPECT_LE(fitted.Left + fitted.Width, 300) << "the caption is cut at the window's edge";
  EXPECT_LT(fitted.Height, long_text.Height) << "its font is smaller";
}

// ---- Closing, waiting, the timer, the port monitor ------------------------------------------

TEST(Form, CloseRunsOnCloseWhichMayKeepTheWindow) {
  ui::Form form(L"closing", 200, 100, Tahoma11);
  native::Show(form);
  int asked = 0;
  ui::Form::CloseAction answer = ui::Form::CloseAction::Keep;
  form.OnClose = [&](ui::Form::CloseAction& action) {
    ++asked;
    action = answer;
  };
  native::CloseByUser(form);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.Showing());
  form.Close();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(form.Showing());

  answer = ui::Form::CloseAction::Free;
  form.Close();
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(form.Showing());
  form.Close();
  EXPECT_EQ(asked, 3) << "a closed window does not close again";
}

TEST(WaitHandlingEvents, HandlesInputWhileItWaitsAndLastsAtLeastTheTime) {
  ui::Form form(L"waiting", 200, 100, Tahoma11);
  auto* button = form.Add<ui::Button>(ui::Bounds{10, 10, 100, 30}, L"Press", Tahoma18, 0);
  int presses = 0;
  button->OnClick = [&] { ++presses; };
  native::PostClick(form, L"Press");

  auto start = std::chrono::steady_clock::now();
  waiting::WaitHandlingEvents(200);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(presses, 1);
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
  // Nothing to wait for returns (a negative time read as a large one would never).
  waiting::WaitHandlingEvents(0);
  waiting::WaitHandlingEvents(-5);
}

TEST(Timer, RunsWhileAWaitHandlesEventsAndNotOnceStopped) {
  ui::Timer timer;
  int runs = 0;
  timer.OnTimer = [&] { ++runs; };
  EXPECT_FALSE(timer.Active());
  timer.Start(20);
  EXPECT_TRUE(timer.Active());
  EXPECT_TRUE(HandleEventsUntil([&] { return runs >= 2; })) << "it ran " << runs << " times";
  timer.Stop();
  EXPECT_FALSE(timer.Active());
  int stopped_at = runs;
  waiting::WaitHandlingEvents(100);
  EXPECT_EQ(runs, stopped_at);

  timer.Start(20);
  EXPECT_TRUE(HandleEventsUntil([&] { return runs > stopped_at; })) << "it starts again";
}

TEST(PortMonitor, TellsTheArrivalAndRemovalOfPortsByNameThroughTheEventLoop) {
  ui::PortMonitor ports;
  using Kind = port_events::Event::Kind;
  std::vector<std::pair<Kind, std::wstring>> told;
  ports.OnEvent = [&](const port_events::Event& event) { told.emplace_back(event.What, event.PortName); };
  native::Announce(true, L"COM7");
  native::Announce(false, L"COM7");
  native::Announce(true, L"COM12");
  EXPECT_TRUE(HandleEventsUntil([&] { return told.size() >= 3; }));
  EXPECT_EQ(told, (std::vector<std::pair<Kind, std::wstring>>{
                      {Kind::Arrived, L"COM7"}, {Kind::Left, L"COM7"}, {Kind::Arrived, L"COM12"}}));
}

// ---- Message boxes, and what becomes of an error a handler raises ---------------------------

TEST(MessageBox, IsModalWithTheProgramsNameAndOneOkButton) {
  ui::Form form(L"message box", 200, 100, Tahoma11);
  auto seen = native::AnswerBoxesDuring([] { message_box::ShowMessage(L"Device could not be closed."); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, ProgramName);
  EXPECT_EQ(seen[0].text, L"Device could not be closed.");
  EXPECT_EQ(seen[0].buttons, 1);
  EXPECT_FALSE(seen[0].error_icon);
  EXPECT_TRUE(seen[0].modal);
}

struct HandlerCase {
  const char* name;
  bool standard;  // a std::exception, or anything else
  std::wstring shown;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class HandlerError : public ::testing::TestWithParam<HandlerCase> {
 protected:
  void Raise() {
    ++runs;
    if (GetParam().standard) throw std::runtime_error("Zugriff verweigert: Ger\xC3\xA4t belegt");
    throw 42;
  }

  void ExpectErrorBoxes(const std::vector<native::SeenBox>& seen, std::size_t count) {
    ASSERT_EQ(seen.size(), count);
    for (const native::SeenBox& box : seen) {
      EXPECT_EQ(box.title, ProgramName);
      EXPECT_EQ(box.text, GetParam().shown);
      EXPECT_TRUE(box.error_icon);
    }
  }

  int runs = 0;
};

// The box comes for each failure and the window goes on: the same control fails again on the
// next click, a close handler that fails keeps the window, and a later close still works.
TEST_P(HandlerError, OfAClickOrACloseIsShownInAnErrorBoxAndTheWindowGoesOn) {
  ui::Form form(L"handler errors", 300, 200, Tahoma11);
  auto* button = form.Add<ui::Button>(ui::Bounds{10, 10, 120, 30}, L"Fails", Tahoma18, 0);
  auto* radio = form.Add<ui::RadioButton>(ui::Bounds{10, 60, 120, 18}, L"Fails too", Tahoma18, 1);
  button->OnClick = [this] { Raise(); };
  radio->OnClick = [this] { Raise(); };
  bool fail_close = true;
  form.OnClose = [&](ui::Form::CloseAction&) {
    if (fail_close) Raise();
  };
  native::Show(form);

  auto seen = native::AnswerBoxesDuring([&] {
    native::Click(form, L"Fails");
    native::Click(form, L"Fails");
    native::Click(form, L"Fails too");
    native::CloseByUser(form);
    form.Close();
  });
  EXPECT_EQ(runs, 5);
  ExpectErrorBoxes(seen, 5);
  EXPECT_TRUE(radio->Checked()) << "the selection the click made stays";
  EXPECT_TRUE(form.Showing()) << "a close handler that failed keeps the window";

  fail_close = false;
  native::CloseByUser(form);
  EXPECT_FALSE(form.Showing());
}

TEST_P(HandlerError, OfATimerOrAPortEventIsShownInAnErrorBoxAndTheLoopGoesOn) {
  ui::Timer timer;
  timer.OnTimer = [&] {
    timer.Stop();
    Raise();
  };
  ui::PortMonitor ports;
  ports.OnEvent = [this](const port_events::Event&) { Raise(); };

  auto seen = native::AnswerBoxesDuring([&] {
    timer.Start(10);
    EXPECT_TRUE(HandleEventsUntil([&] { return runs == 1; }));
    native::Announce(true, L"COM7");
    EXPECT_TRUE(HandleEventsUntil([&] { return runs == 2; }));
  });
  ExpectErrorBoxes(seen, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandlerError,
                         ::testing::Values(HandlerCase{"StdException", true, L"Zugriff verweigert: Ger\u00e4t belegt"},
                                           HandlerCase{"NonStandard", false, L"An unexpected error occurred."}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The application, as the program runs it when no device is found -----------------------

struct NoDeviceForm : ui::Form {
  NoDeviceForm() : ui::Form(L"no device", 543, 628, Tahoma11) {}
  void FormCreate() {
    ui::Application.ShowMainForm = false;
    ui::Application.Terminate();
  }
};

TEST(Application, TerminatedDuringCreationNeverShowsTheWindowAndEndsThroughTheExitRoutines) {
  ui::Application.MainFormOnTaskbar = true;
  NoDeviceForm* form = nullptr;
  ui::Application.CreateForm(form);
  ASSERT_TRUE(native::Exists(L"no device"));
  EXPECT_EQ(ui::Application.MainForm(), form);
  EXPECT_FALSE(native::Shown(L"no device"));
  EXPECT_TRUE(native::OnTaskbar(L"no device"));

  ui::Application.Run();  // returns, with nothing to run
  EXPECT_FALSE(native::Shown(L"no device"));

  exit_routines::RunAll();
  EXPECT_EQ(ui::Application.MainForm(), nullptr);
  EXPECT_FALSE(native::Exists(L"no device"));
  EXPECT_FALSE(form_alive_when_earlier_routine_ran) << "the toolkit's routine runs first, then the one before it";
  EXPECT_EQ(exit_routines::ExitProc, nullptr);

  ui::Application.Initialize();  // for the tests after this one
}

}  // namespace
