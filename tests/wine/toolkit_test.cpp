// The window toolkit on Win32, seen through the native windows it makes: selection rules of the
// radio buttons on both ways of clicking, the status box's scrolling, labels fitted to their
// text, tab order, resolution changes, waits that keep handling input, errors that handlers
// raise, and the application's start and end as the program runs them when no device is found.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exit_routines.h"
#include "platform/port_monitor.h"
#include "platform/timer.h"
#include "platform/ui.h"
#include "platform/wait.h"

namespace {

// The second value is a height in pixels at 96 dpi: the resolution test doubles the dpi and
// expects this 18 to become 36.
const ui::Font Tahoma18{L"Tahoma", 18};

// Looks the window up afresh on each call, by class and exact caption, and gives null once it is
// destroyed; tests use that to tell whether a form still exists. Two live forms must therefore not
// share a caption.
HWND FormWindow(const std::wstring& caption) { return FindWindowW(L"TForm1", caption.c_str()); }

// An empty text becomes null, which matches any title, so a control without a caption, such as the
// memo's edit, is found by its class alone. Only direct children are searched.
HWND ChildWindow(HWND form, const wchar_t* window_class, const std::wstring& text) {
  return FindWindowExW(form, nullptr, window_class, text.empty() ? nullptr : text.c_str());
}

// A rectangle of a child in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  // The rectangle is in screen coordinates until here. A count of 2 makes the call treat it as two
  // points, its top left and bottom right corners.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Three channel buttons and a counter of the handler runs of each.
class RadioGroup : public ::testing::TestWithParam<bool> {
 protected:
  RadioGroup() {
    for (int i = 0; i < 3; ++i) {
      buttons.push_back(form.Add<ui::RadioButton>(ui::Bounds{10, 10 + 25 * i, 113, 18},
                                                  L"   Channel " + std::to_wstring(i + 1), Tahoma18, i));
      // The index is captured by value, since the loop variable is gone by the time a click runs
      // the handler.
      buttons.back()->OnClick = [this, i] { ++runs[i]; };
    }
  }

  // The parameter says how to click: through the toolkit, or on the native button as a user does.
  void ClickOn(int i) {
    // The button is found by its full caption, leading spaces included. SendMessageW returns only
    // after the click is handled, so the counters can be read straight afterwards.
    if (GetParam()) SendMessageW(ChildWindow(FormWindow(caption), L"Button", buttons[i]->Caption()), BM_CLICK, 0, 0);
    else buttons[i]->Click();
  }

  std::vector<bool> Selection() const {
    std::vector<bool> selected;
    for (auto* button : buttons) selected.push_back(button->Checked());
    return selected;
  }

  // Asks the native buttons what Selection asks the toolkit; comparing the two shows whether the
  // toolkit's state and the one on screen have drifted apart.
  std::vector<bool> NativeSelection() const {
    std::vector<bool> selected;
    for (auto* button : buttons)
      selected.push_back(SendMessageW(ChildWindow(FormWindow(caption), L"Button", button->Caption()), BM_GETCHECK, 0,
                                      0) == BST_CHECKED);
    return selected;
  }

  // Must stay declared before the form, whose initializer reads it: members are initialized in the
  // order of their declaration.
  std::wstring caption = L"radio group";
  ui::Form form{caption, 200, 120, {L"Tahoma", 11}};
  // Pointers that Add returned, in the order of creation, so that the index here, in runs and in
  // the caption (plus one) mean the same button. Nothing here deletes them.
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

// SetChecked(true) on button 0 must leave its counter at 0, and the click that follows finds it
// already selected, so the counter still stays at 0.
TEST_P(RadioGroup, SettingTheSelectionRunsNoHandlerAndAClickAfterwardsSeesIt) {
  buttons[0]->SetChecked(true);
  EXPECT_EQ(Selection(), (std::vector<bool>{true, false, false}));
  ClickOn(0);
  EXPECT_EQ(runs, (std::vector<int>{0, 0, 0}));

  ClickOn(2);
  // Clearing the only selected button leaves none selected. The next click on it is a change
  // again, which brings its counter from 1 to 2.
  buttons[2]->SetChecked(false);
  EXPECT_EQ(Selection(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(NativeSelection(), Selection());
  ClickOn(2);
  EXPECT_EQ(runs, (std::vector<int>{0, 0, 2})) << "a cleared button runs its handler when clicked again";
}

INSTANTIATE_TEST_SUITE_P(Win32, RadioGroup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NativeClick" : "ToolkitClick"; });

TEST(Memo, KeepsItsNewestLineInView) {
  ui::Form form(L"memo", 543, 628, {L"Tahoma", 11});
  // Twelve lines of a 12 pixel font need at least 144 pixels and the memo is 65 high, so the last
  // line is in view only if the memo scrolls.
  auto* memo = form.Add<ui::Memo>(ui::Bounds{24, 544, 499, 65}, ui::Font{L"Tahoma", 12}, 0);
  std::vector<std::wstring> lines;
  for (int i = 1; i <= 12; ++i) {
    lines.push_back(L"Line " + std::to_wstring(i));
    memo->Append(lines.back());
  }
  EXPECT_EQ(memo->Lines(), lines);

  HWND edit = ChildWindow(FormWindow(L"memo"), L"Edit", L"");
  ASSERT_NE(edit, nullptr);
  LRESULT last_line_start = SendMessageW(edit, EM_LINEINDEX, lines.size() - 1, 0);
  LRESULT position = SendMessageW(edit, EM_POSFROMCHAR, last_line_start, 0);
  RECT client;
  GetClientRect(edit, &client);
  int top = static_cast<short>(HIWORD(position));
  EXPECT_GE(top, 0);
  EXPECT_LT(top, client.bottom);
  // A first visible line above 0 proves that the text scrolled, not that all of it happened to
  // fit.
  EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
}

TEST(Label, SizesItselfToItsCaption) {
  ui::Form form(L"label", 543, 628, {L"Tahoma", 11});
  auto* label = form.Add<ui::Label>(ui::Bounds{220, 107, 40, 23}, L"XXXX", ui::Font{L"Calibri", 19});
  // Held as a copy, because SetCaption below resizes the label.
  ui::Bounds short_text = label->BoundsAt96Dpi();
  label->SetCaption(L"PRYL000000001");
  ui::Bounds long_text = label->BoundsAt96Dpi();

  EXPECT_EQ(long_text.Left, 220);
  EXPECT_EQ(long_text.Top, 107);
  EXPECT_GT(short_text.Width, 0);
  // The new caption has 13 characters against 4, so even with narrower digits it should be more
  // than twice as wide. The height depends on the font alone and must not change.
  EXPECT_GT(long_text.Width, short_text.Width * 2);
  EXPECT_EQ(long_text.Height, short_text.Height);
  EXPECT_GE(long_text.Height, 19);
}

TEST(Form, TabOrderFollowsTheGivenOrderNotTheCreationOrder) {
  // The last argument of each Add is the place in the tab order. The controls are created in the
  // order 0, 2, 3, 1, so a walk in creation order would reach the button before the radio button.
  ui::Form form(L"tab order", 300, 200, {L"Tahoma", 11});
  form.Add<ui::Memo>(ui::Bounds{10, 10, 100, 40}, ui::Font{L"Tahoma", 12}, 0);
  form.Add<ui::Panel>(ui::Bounds{10, 60, 120, 60}, 2);
  form.Add<ui::Button>(ui::Bounds{150, 60, 100, 30}, L"Last", Tahoma18, 3);
  form.Add<ui::RadioButton>(ui::Bounds{20, 70, 100, 18}, L"Second", Tahoma18, 1);

  HWND window = FormWindow(L"tab order");
  std::vector<std::wstring> order;
  // A null start gives the first tab stop. The walk wraps round at the end, so it stops on meeting
  // this window again; the limit of 10 ends it should that never happen.
  HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  HWND item = first;
  do {
    wchar_t text[32] = {};
    GetWindowTextW(item, text, 32);
    wchar_t window_class[32] = {};
    GetClassNameW(item, window_class, 32);
    order.push_back(std::wstring(window_class) + L":" + text);
    item = GetNextDlgTabItem(window, item, FALSE);
  } while (item && item != first && order.size() < 10);
  // The panel has place 2 but is no tab stop, so the walk goes from the radio button straight to
  // the last button.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"Edit:", L"Button:Second", L"Button:Last"}));
}

TEST(Form, AResolutionChangeScalesControlsAndFonts) {
  ui::Form form(L"dpi", 543, 628, {L"Tahoma", 11});
  form.Add<ui::Button>(ui::Bounds{278, 305, 171, 53}, L"Disable all Channels", Tahoma18, 0);
  HWND window = FormWindow(L"dpi");
  HWND button = ChildWindow(window, L"Button", L"Disable all Channels");
  ASSERT_NE(button, nullptr);

  // The system sends the new window rectangle along with the new dpi. This one, 1100 by 1300, is
  // not simply double the form's size, so the frame check below shows that the suggestion itself
  // was used.
  RECT suggested{100, 100, 100 + 1100, 100 + 1300};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));

  // 192 dpi is twice 96, so each value doubles: 278 to 556, 305 to 610, 171 to 342 and 53 to 106.
  RECT rect = ChildRect(button);
  EXPECT_EQ(rect.left, 556);
  EXPECT_EQ(rect.top, 610);
  EXPECT_EQ(rect.right - rect.left, 342);
  EXPECT_EQ(rect.bottom - rect.top, 106);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), sizeof font, &font);
  // A negative height asks for the height of the characters without the internal leading; 18
  // doubled gives -36.
  EXPECT_EQ(font.lfHeight, -36);
  RECT frame;
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.right - frame.left, suggested.right - suggested.left);
}

TEST(Form, CloseRunsOnCloseWhichMayKeepTheWindow) {
  ui::Form form(L"closing", 200, 100, {L"Tahoma", 11});
  int asked = 0;
  ui::Form::CloseAction answer = ui::Form::CloseAction::Keep;
  // The answer is captured by reference, so the test can change it between two closes without
  // setting a new handler.
  form.OnClose = [&](ui::Form::CloseAction& action) {
    ++asked;
    action = answer;
  };
  // The first close comes as a window message and the second through Close; both must ask the
  // handler.
  SendMessageW(FormWindow(L"closing"), WM_CLOSE, 0, 0);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(FormWindow(L"closing"), nullptr);

  answer = ui::Form::CloseAction::Free;
  form.Close();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(FormWindow(L"closing"), nullptr);
  form.Close();
  EXPECT_EQ(asked, 2) << "a destroyed window does not close again";
}

TEST(WaitHandlingEvents, HandlesInputWhileItWaitsAndLastsAboutTheTime) {
  ui::Form form(L"waiting", 200, 100, {L"Tahoma", 11});
  auto* button = form.Add<ui::Button>(ui::Bounds{10, 10, 100, 30}, L"Press", Tahoma18, 0);
  int presses = 0;
  button->OnClick = [&] { ++presses; };
  // Posted, not sent: the click stays in the queue until something handles messages, so the press
  // counted below can only have come from within the wait.
  PostMessageW(ChildWindow(FormWindow(L"waiting"), L"Button", L"Press"), BM_CLICK, 0, 0);

  ULONGLONG start = GetTickCount64();
  waiting::WaitHandlingEvents(200);
  ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_EQ(presses, 1);
  // The bounds are loose because the tick count moves in steps of some 10 to 16 ms and a busy
  // machine may take longer.
  EXPECT_GE(elapsed, 150u);
  EXPECT_LT(elapsed, 5000u);

  start = GetTickCount64();
  waiting::WaitHandlingEvents(0);
  // A negative time must end at once; taken as an unsigned number, -5 would be a wait of about 49
  // days.
  waiting::WaitHandlingEvents(-5);
  EXPECT_LT(GetTickCount64() - start, 1000u);
}

// ---- What becomes of an error a handler raises ---------------------------------------------

// Presses OK on each message box of the program as it comes and notes its text.
class BoxAnswerer {
 public:
  // A message box blocks its caller but runs a message loop of its own, and that loop dispatches
  // this timer. So the box can be answered on the same thread while the click that raised it is
  // still being handled.
  BoxAnswerer() {
    // The timer callback gets no pointer to an object, so it finds the answerer through this
    // static. Only one may live at a time.
    current_ = this;
    // Without a window the system picks the timer's id and ignores the one passed, so the result
    // must be kept for KillTimer.
    timer_ = SetTimer(nullptr, 0, 20, &BoxAnswerer::Answer);
  }
  ~BoxAnswerer() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  std::vector<std::wstring> seen;

 private:
  static void CALLBACK Answer(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = FindWindowW(L"#32770", L"win32_toolkit_tests");
    // Most ticks may find no box; the next one looks again 20 ms later.
    if (!box || !current_) return;
    wchar_t text[256] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 256);  // the text's id in the system's box template
    current_->seen.push_back(text);
    // Ends the box as its OK button would, which lets the blocked message box call return.
    EndDialog(box, IDOK);
  }

  static inline BoxAnswerer* current_ = nullptr;
  UINT_PTR timer_ = 0;
};

// One kind of error and the text its box must show: the exception's own message, or a general one
// where there is none to read.
struct HandlerCase {
  const char* name;
  bool standard;  // a std::exception, or anything else
  std::wstring shown;
};

class HandlerError : public ::testing::TestWithParam<HandlerCase> {
 protected:
  void Raise() {
    // Counted before the throw, so that the test can tell a handler that ran and failed from one
    // that never ran.
    ++runs;
    if (GetParam().standard) throw std::runtime_error("Access denied: the port is in use");
    // An int has no message and is not caught as a std::exception, so it takes the other path.
    throw 42;
  }
  int runs = 0;
};

// The box comes for each failure and the window goes on: the same control fails again on the
// next click, a close handler that fails keeps the window, and a later close still works.
TEST_P(HandlerError, IsShownInAMessageBoxAndTheWindowGoesOn) {
  ui::Form form(L"handler errors", 300, 200, {L"Tahoma", 11});
  auto* button = form.Add<ui::Button>(ui::Bounds{10, 10, 120, 30}, L"Fails", Tahoma18, 0);
  auto* radio = form.Add<ui::RadioButton>(ui::Bounds{10, 60, 120, 18}, L"Fails too", Tahoma18, 1);
  button->OnClick = [this] { Raise(); };
  radio->OnClick = [this] { Raise(); };
  bool fail_close = true;
  form.OnClose = [&](ui::Form::CloseAction&) {
    if (fail_close) Raise();
  };
  HWND window = FormWindow(L"handler errors");

  std::vector<std::wstring> seen;
  {
    BoxAnswerer answerer;
    // Each of these calls returns only after its box has been answered, so the four failures come
    // one after another and never with two boxes open.
    SendMessageW(ChildWindow(window, L"Button", L"Fails"), BM_CLICK, 0, 0);
    SendMessageW(ChildWindow(window, L"Button", L"Fails"), BM_CLICK, 0, 0);
    SendMessageW(ChildWindow(window, L"Button", L"Fails too"), BM_CLICK, 0, 0);
    SendMessageW(window, WM_CLOSE, 0, 0);
    // Copied out while the answerer still lives; it ends with this block, and the checks come
    // after it.
    seen = answerer.seen;
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(seen, std::vector<std::wstring>(4, GetParam().shown));
  EXPECT_TRUE(radio->Checked()) << "the selection the click made stays";
  EXPECT_NE(FormWindow(L"handler errors"), nullptr) << "a close handler that failed keeps the window";

  fail_close = false;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(FormWindow(L"handler errors"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandlerError,
                         ::testing::Values(HandlerCase{"StdException", true, L"Access denied: the port is in use"},
                                           HandlerCase{"NonStandard", false, L"An unexpected error occurred."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Timer, RunsWhileAWaitHandlesEventsAndNotOnceStopped) {
  ui::Timer timer;
  int runs = 0;
  timer.OnTimer = [&] { ++runs; };
  // At 20 ms a wait of 300 ms has room for about 15 runs; the test asks for just 2, so a slow
  // machine passes too.
  timer.Start(20);
  EXPECT_TRUE(timer.Active());
  waiting::WaitHandlingEvents(300);
  EXPECT_GE(runs, 2);
  timer.Stop();
  EXPECT_FALSE(timer.Active());
  int stopped_at = runs;
  // Long enough for about five more runs if the timer were still going.
  waiting::WaitHandlingEvents(100);
  EXPECT_EQ(runs, stopped_at);
}

// What the system broadcasts to top-level windows when a device arrives or leaves; only ports'
// arrival and removal are told.
TEST(PortMonitor, TellsTheArrivalAndRemovalOfPortsByName) {
  ui::PortMonitor ports;
  std::vector<std::pair<port_events::Event::Kind, std::wstring>> told;
  ports.OnEvent = [&](const port_events::Event& event) { told.emplace_back(event.What, event.PortName); };
  // Found by its class alone, since a broadcast needs only the window and not the object behind
  // it.
  HWND hears = FindWindowW(L"PrylPortMonitor", nullptr);
  ASSERT_NE(hears, nullptr);
  EXPECT_FALSE(IsWindowVisible(hears));
  EXPECT_EQ(GetParent(hears), nullptr) << "a broadcast reaches top-level windows only";

  auto broadcast = [&](WPARAM change, DWORD type, const wchar_t* name) {
    // The structure ends in a name of one character, so the buffer has room for 32 more. lstrcpynW
    // copies at most 31 characters and the terminator.
    std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_PORT_W) + 32 * sizeof(wchar_t));
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
    port->dbcp_size = static_cast<DWORD>(bytes.size());
    port->dbcp_devicetype = type;
    lstrcpynW(port->dbcp_name, name, 32);
    SendMessageW(hears, WM_DEVICECHANGE, change, reinterpret_cast<LPARAM>(port));
  };
  broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, L"COM7");
  broadcast(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, L"COM7");
  // A query is only a question whether the port may go, and a volume is no port, so neither may be
  // told.
  broadcast(DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, L"COM7");
  broadcast(DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, L"");
  using Kind = port_events::Event::Kind;
  EXPECT_EQ(told, (std::vector<std::pair<Kind, std::wstring>>{{Kind::Arrived, L"COM7"}, {Kind::Left, L"COM7"}}));

  // The name is what the broadcast's size holds: an unterminated name followed by other bytes
  // ends at the size, and a broadcast too short for a name is not a port's.
  told.clear();
  auto broadcast_sized = [&](const wchar_t* name, std::size_t name_chars) {
    std::vector<BYTE> bytes(sizeof(DEV_BROADCAST_PORT_W) + 32 * sizeof(wchar_t), 0);
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(bytes.data());
    // The size counts the fixed part and the given number of characters, whatever the buffer holds
    // beyond: 5 characters make 12 + 5 * 2 = 22 bytes.
    port->dbcp_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + name_chars * sizeof(wchar_t));
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    lstrcpynW(port->dbcp_name, name, 32);
    SendMessageW(hears, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(port));
  };
  broadcast_sized(L"COM12XXXX", 5);
  // The size ends where the name would begin, so nothing is told, although COM3 does stand in the
  // buffer.
  broadcast_sized(L"COM3", 0);
  EXPECT_EQ(told, (std::vector<std::pair<Kind, std::wstring>>{{Kind::Arrived, L"COM12"}}));
}

// ---- The application, as the program runs it when no device is found ----------------------

bool form_alive_when_earlier_routine_ran = true;

struct NoDeviceForm : ui::Form {
  NoDeviceForm() : ui::Form(L"no device", 543, 628, {L"Tahoma", 11}) {}
  // Terminates before Run is ever called, as the program does when it finds no device. Nothing in
  // the test calls this directly; the checks after CreateForm rely on the toolkit doing so.
  void FormCreate() {
    ui::Application.ShowMainForm = false;
    ui::Application.Terminate();
  }
};

// The flag starts as true, so the test also fails if this routine never runs.
void EarlierRoutine() { form_alive_when_earlier_routine_ran = ui::Application.MainForm() != nullptr; }

TEST(Application, TerminatedDuringCreationNeverShowsTheWindowAndEndsThroughTheExitRoutines) {
  // Set before Initialize, so that the toolkit's routine is added on top of it. The routines run
  // in reverse order, the toolkit's first.
  exit_routines::ExitProc = EarlierRoutine;
  ui::Application.Initialize();
  ui::Application.MainFormOnTaskbar = true;
  NoDeviceForm* form = nullptr;
  // Fills in the pointer. The form is not deleted here: RunAll ends it, and the pointer must not
  // be used after that.
  ui::Application.CreateForm(form);
  HWND window = FormWindow(L"no device");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ui::Application.MainForm(), form);
  EXPECT_FALSE(IsWindowVisible(window));
  // This style gives a window its own taskbar button. It follows from MainFormOnTaskbar, which is
  // therefore set before the form is created.
  EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

  ULONGLONG start = GetTickCount64();
  ui::Application.Run();
  EXPECT_LT(GetTickCount64() - start, 2000u) << "Run returns at once";
  EXPECT_FALSE(IsWindowVisible(window));

  exit_routines::RunAll();
  EXPECT_EQ(ui::Application.MainForm(), nullptr);
  EXPECT_EQ(FormWindow(L"no device"), nullptr);
  EXPECT_FALSE(form_alive_when_earlier_routine_ran) << "the toolkit's routine runs first, then the one before it";
  // Each routine is taken off the chain as it runs, so an empty chain shows that none is left to
  // run twice.
  EXPECT_EQ(exit_routines::ExitProc, nullptr);
}

}  // namespace
