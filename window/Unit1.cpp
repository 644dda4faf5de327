/*
 * Builds the main window and turns clicks, port notices and timer ticks into events for policy_, a
 * ConnectionPolicy. The policy answers each event with a verdict and a list of actions, and Carry
 * performs those actions: trying to reconnect, looking for the device, starting or stopping
 * timers, closing the port or the window. FormCreate has to find the device first, since the
 * commands, the displayed values and the reconnecting all work on the shared PrylDevice and the
 * serial number it gave. Handlers run inside RunHandler, so that events put off while one was busy
 * are taken up when it ends.
 */
#include "window/Unit1.h"

#include <array>
#include <string>
#include <utility>

#include "platform/message_box.h"
#include "platform/store_error.h"
#include "platform/text.h"

TForm1* Form1 = nullptr;
// Empty until FormCreate finds a device, then replaced as a whole by TryReconnect, so no pointer
// or reference into the object may be kept across a reconnect.
std::unique_ptr<TVtPRYL> PrylDevice;
// The result of the last command sent, or CommandRefusedBusy. A click refused while the port is
// away reports USB_WRITE_ERROR in the status box without storing it here.
std::int32_t ErrorCode = 0;

namespace {

const ui::Font LabelFont{L"Calibri", 19};
const ui::Font RadioFont{L"Tahoma", 18};

// The channel buttons, channel 1 first, each with the handler its click runs.
struct ChannelControl {
  // A member pointer needs no form to exist, so the table can be a constant; the constructor
  // stores each button through it and ChannelButtons reads it back.
  ui::RadioButton* TForm1::*button;
  void (TForm1::*click)();
  ui::Bounds bounds;
  const wchar_t* caption;
  int tab_order;
};
// The position is the channel number less one, and ShowAcceptedChannel and ChannelButtons rely on
// that, so rows must stay in channel order.
constexpr std::array<ChannelControl, 8> ChannelControls{{
    {&TForm1::RadioButtonCH1, &TForm1::RadioButtonCH1Click, {35, 277, 113, 18}, L"   Channel 1", 1},
    {&TForm1::RadioButtonCH2, &TForm1::RadioButtonCH2Click, {35, 300, 113, 17}, L"   Channel 2", 3},
    {&TForm1::RadioButtonCH3, &TForm1::RadioButtonCH3Click, {36, 323, 112, 17}, L"   Channel 3", 4},
    {&TForm1::RadioButtonCH4, &TForm1::RadioButtonCH4Click, {36, 346, 113, 16}, L"   Channel 4", 5},
    {&TForm1::RadioButtonCH5, &TForm1::RadioButtonCH5Click, {36, 368, 113, 17}, L"   Channel 5", 6},
    {&TForm1::RadioButtonCH6, &TForm1::RadioButtonCH6Click, {36, 391, 113, 17}, L"   Channel 6", 7},
    {&TForm1::RadioButtonCH7, &TForm1::RadioButtonCH7Click, {36, 414, 113, 17}, L"   Channel 7", 8},
    {&TForm1::RadioButtonCH8, &TForm1::RadioButtonCH8Click, {36, 437, 112, 17}, L"   Channel 8", 9},
}};

}  // namespace

// The policy gets a look interval of 0 when ports_ announces changes itself. That question is
// asked while policy_ is being built, so ports_ must be declared before policy_ in the class; the
// order written here does not decide it.
TForm1::TForm1(Backoff tries, int look_every_ms)
    : ui::Form(L"Velthar Technologies PRYL Controller App Version 1.0", 543, 628, {L"Tahoma", 11}),
      policy_(tries, ports_.Announces() ? 0 : look_every_ms) {
  // Creation order: later controls lie on top.
  Label4 = Add<ui::Label>(ui::Bounds{24, 160, 363, 23}, L"Click on any Channel Button to select a channel.", LabelFont);
  // The window test compares the controls with its table by position, so adding, removing or
  // moving one of these calls needs the same change there.
  StatusLabel = Add<ui::Label>(ui::Bounds{24, 514, 53, 23}, L"Status:", LabelFont);
  Shape1 = Add<ui::Shape>(ui::Bounds{24, 494, 499, 3});
  Label_BL_Version_Caption = Add<ui::Label>(ui::Bounds{24, 16, 152, 23}, L"Bootloader Version:", LabelFont);
  Label_SW_Version_Caption = Add<ui::Label>(ui::Bounds{24, 45, 137, 23}, L"Software Version:", LabelFont);
  Label_HW_Version_Caption = Add<ui::Label>(ui::Bounds{24, 75, 144, 23}, L"Hardware Version:", LabelFont);
  // The last argument keeps the placeholder hidden until ShowDeviceValues puts a real value in its
  // place.
  Label_BL_Version = Add<ui::Label>(ui::Bounds{220, 16, 40, 23}, L"XXXX", LabelFont, false);
  Label_SW_Version = Add<ui::Label>(ui::Bounds{220, 46, 40, 23}, L"XXXX", LabelFont, false);
  Label_HW_Version = Add<ui::Label>(ui::Bounds{220, 76, 40, 23}, L"XXXX", LabelFont, false);
  Shape2 = Add<ui::Shape>(ui::Bounds{24, 144, 499, 3});
  Label_SN_Caption = Add<ui::Label>(ui::Bounds{24, 105, 114, 23}, L"Serial Number:", LabelFont);
  Label_SN = Add<ui::Label>(ui::Bounds{220, 107, 40, 23}, L"XXXX", LabelFont, false);
  Label1 = Add<ui::Label>(ui::Bounds{24, 191, 493, 23},
                          L"Click on the \"Disable All Channels\" button to disable all channels.", LabelFont);
  Label2 = Add<ui::Label>(ui::Bounds{24, 248, 141, 23}, L"Channel Selection:", LabelFont);
  Panel1 = Add<ui::Panel>(ui::Bounds{24, 248, 172, 218}, 2);
  Memo1 = Add<ui::Memo>(ui::Bounds{24, 544, 499, 65}, ui::Font{L"Tahoma", 12}, 0);
  for (const ChannelControl& row : ChannelControls) {
    ui::RadioButton* button = Add<ui::RadioButton>(row.bounds, row.caption, RadioFont, row.tab_order);
    // The lambda keeps its own copy of the handler pointer, because row is gone when a click
    // comes.
    button->OnClick = [this, click = row.click] { RunHandler([this, click] { (this->*click)(); }); };
    this->*row.button = button;
  }
  ButtonDisable = Add<ui::Button>(ui::Bounds{278, 305, 171, 53}, L"Disable all Channels", ui::Font{L"Tahoma", 18}, 10);
  ButtonDisable->OnClick = [this] { RunHandler([this] { ButtonDisableClick(); }); };
  // For screen readers: the status box's name, the channel group's, and each caption read with
  // what it captions.
  Memo1->SetAccessibleName(L"Status");
  Panel1->SetAccessibleName(L"Channel Selection");
  for (auto [caption, captioned] : {std::pair<ui::Label*, ui::Control*>{StatusLabel, Memo1}, {Label2, Panel1},
                                    {Label_BL_Version_Caption, Label_BL_Version}, {Label_SW_Version_Caption, Label_SW_Version},
                                    {Label_HW_Version_Caption, Label_HW_Version}, {Label_SN_Caption, Label_SN}})
    caption->SetCaptionOf(*captioned);
  OnClose = [this](CloseAction& action) { FormClose(action); };
  // Capturing the event by reference is enough, as RunHandler runs the body before it returns.
  ports_.OnEvent = [this](const port_events::Event& event) { RunHandler([&] { OnPortEvent(event); }); };
  retry_.OnTimer = [this] { RunHandler([this] { OnRetryTimer(); }); };
  look_.OnTimer = [this] { RunHandler([this] { OnLookTimer(); }); };
}

std::array<ui::RadioButton*, 8> TForm1::ChannelButtons() const {
  std::array<ui::RadioButton*, 8> buttons{};
  for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i] = this->*ChannelControls[i].button;
  return buttons;
}

// Writes through Form1, so Form1 must be assigned before FormCreate runs, whose first step calls
// this.
void Info(std::wstring_view msg) { Form1->Memo1->Append(msg); }

void TForm1::FormCreate() {
  Info(L"Searching for PRYL...");
  PortProblem problem;
  try {
    PrylDevice = VtDiscoverDevice(AnySerialNumber, DiscoveryPace::Full, &problem);
  } catch (const registry::StoreError& error) {
    message_box::ShowMessage(L"The list of USB serial devices could not be read: " + text::FromUtf8(error.what()));
    // An unreadable list then counts as no device: the code below also reports that none was found
    // and ends the program.
    PrylDevice.reset();
  }
  if (PrylDevice) {
    ShowDeviceValues();
    Info(L"Connected to PRYL.");
    // The first search takes any serial number; later tries and looks accept only this one, so
    // another PRYL plugged in meanwhile is not taken up.
    serial_ = PrylDevice->SerialNumber();
    ports_.Watch(PrylDevice->DeviceHandle());
    Carry(policy_.Tell({Event::Kind::Started, PrylDevice->COMPort()}));
    // Notices told during the discovery are acted on now.
    TakeUpPutOff();
    return;
  }
  Carry(policy_.Tell({Event::Kind::StartFailed}));
  std::wstring message = L"No device(s) found. Application will now terminate.";
  if (problem.Failure == serial::OpenFailure::PermissionDenied)
    message += L"\n\nThe PRYL's port " + problem.PortName + L" could not be opened: " +
               std::wstring(PermissionDeniedHint) + L".";
  message_box::ShowMessage(message);
  ui::Application.ShowMainForm = false;
  ui::Application.Terminate();
}

// Needs a device in PrylDevice. Runs at the start and again after each reconnect, when the values
// come from a new object.
void TForm1::ShowDeviceValues() {
  for (auto [label, value] : {std::pair{Label_BL_Version, &PrylDevice->BootloaderVersion()},
                              std::pair{Label_SW_Version, &PrylDevice->ApplicationSoftwareVersion()},
                              std::pair{Label_HW_Version, &PrylDevice->HardwareVersion()},
                              std::pair{Label_SN, &PrylDevice->SerialNumber()}}) {
    label->SetVisible(true);
    label->SetCaption(*value);
  }
}

// With channel 3 accepted and 5 clicked, the selection first goes back to 3 and address 4 is sent.
// Only a reply with ErrorCode 0 makes 5 the accepted channel; after any other result 3 stays
// selected.
void TForm1::ChannelClick(int channel) {
  // The buttons show what the device did, so the clicked one is selected once the device accepts.
  ShowAcceptedChannel();
  if (!SendCommand([&] { return PrylDevice->ChangeMuxAddress(static_cast<std::uint8_t>(channel - 1)); }, false))
    return;
  if (PrylDevice->LastOutcome() == CommandOutcome::Replied && ErrorCode == 0) accepted_channel_ = channel;
  ShowAcceptedChannel();
}

void TForm1::ButtonDisableClick() {
  // A refused click leaves the selection of the command in progress alone.
  if (!SendCommand([] { return PrylDevice->DisableAllChannels(); }, true)) return;
  for (ui::RadioButton* button : ChannelButtons()) button->SetChecked(false);
  // 0 matches none of the channels 1 to 8, so ShowAcceptedChannel then leaves every button clear.
  accepted_channel_ = 0;
}

// Returns false when the policy refused the click and nothing was sent. True means only that the
// command ran, so callers that need success must look at the outcome and ErrorCode.
template <class Command>
bool TForm1::SendCommand(Command command, bool disabling) {
  using Decision = ConnectionPolicy::Decision;
  Answer answer = policy_.Tell({Event::Kind::Click});
  Carry(answer);
  switch (answer.Verdict) {
    case Decision::Go: break;
    case Decision::RefuseBusy:
      ErrorCode = CommandRefusedBusy;
      Info(StatusLine(ErrorCode, CommandOutcome::Busy, disabling));
      return false;
    case Decision::RefuseWaiting:
    case Decision::Later:
      Info(StatusLine(USB_WRITE_ERROR, CommandOutcome::PortClosed, disabling));
      return false;
  }
  try {
    ErrorCode = command();
  } catch (...) {
    // The policy must hear of the end even when the command throws, or it would go on treating the
    // command as running and hold back a close asked for meanwhile.
    Carry(policy_.Tell({Event::Kind::CommandEnded}));
    throw;
  }
  // Read before the policy is told, because the actions it answers with may replace PrylDevice.
  CommandOutcome outcome = PrylDevice->LastOutcome();
  Info(StatusLine(ErrorCode, outcome, disabling));
  // Only a transport failure counts as a failed command here; an error code in a device's reply
  // still ends it normally.
  bool failed = outcome == CommandOutcome::TransportFailed;
  Carry(policy_.Tell({failed ? Event::Kind::CommandFailed : Event::Kind::CommandEnded}));
  return true;
}

void TForm1::ShowAcceptedChannel() {
  auto buttons = ChannelButtons();
  for (int channel = 1; channel <= 8; ++channel) buttons[channel - 1]->SetChecked(channel == accepted_channel_);
}

void TForm1::FormClose(CloseAction& Action) {
  Answer answer = policy_.Tell({Event::Kind::Close});
  // A close asked for while a command or a try runs takes effect once it has ended.
  if (answer.Verdict != ConnectionPolicy::Decision::Go) Action = CloseAction::Keep;
  Carry(answer);
}

void TForm1::ClosePort() {
  if (!PrylDevice) {
    message_box::ShowMessage(L"Device could not be closed.");
    return;
  }
  // A failed command has closed the port already; it is never closed twice.
  PrylDevice->ClosePort();
}

// Reports the handler's end whether the body returns or throws, and lets the exception go on to
// the caller. A new event source should be wired through this too, or events put off during its
// handler would wait for a later one.
template <class Body>
void TForm1::RunHandler(Body&& body) {
  try {
    body();
  } catch (...) {
    TakeUpPutOff();
    throw;
  }
  TakeUpPutOff();
}

void TForm1::TakeUpPutOff() { Carry(policy_.Tell({Event::Kind::HandlerEnded})); }

// Performs the actions in the order given. Some of them tell the policy of their result and call
// Carry again: a failed Try carries out the whole answer to TryFailed before the next action of
// this list runs.
void TForm1::Carry(const Answer& answer) {
  using Kind = ConnectionPolicy::Action::Kind;
  for (const ConnectionPolicy::Action& action : answer.Actions) {
    switch (action.What) {
      case Kind::Try: TryReconnect(); break;
      case Kind::TryAfter: retry_.Start(action.Ms); break;
      case Kind::Look: LookForPryl(); break;
      case Kind::LookAfter: look_.Start(action.Ms); break;
      case Kind::StopTrying:
        retry_.Stop();
        look_.Stop();
        break;
      case Kind::ClosePort: ClosePort(); break;
      case Kind::CloseWindow: Close(); break;
      case Kind::Unplugged: Unplugged(); break;
      case Kind::StopWatching: ports_.StopWatching(); break;
      case Kind::Reconnected: Reconnected(); break;
    }
  }
}

void TForm1::OnPortEvent(const port_events::Event& event) {
  using What = port_events::Event::Kind;
  Event::Kind kind = event.What == What::Arrived ? Event::Kind::PortArrived
                     : event.What == What::Left  ? Event::Kind::PortLeft
                                                 : Event::Kind::HungUp;
  Carry(policy_.Tell({kind, event.PortName}));
}

void TForm1::OnRetryTimer() {
  // Stopped before the policy is told, since its answer may start the same timer again; stopping
  // afterwards would cancel that new wait. OnLookTimer keeps the same order.
  retry_.Stop();
  Carry(policy_.Tell({Event::Kind::Timer}));
}

void TForm1::OnLookTimer() {
  look_.Stop();
  Carry(policy_.Tell({Event::Kind::LookTimer}));
}

void TForm1::Unplugged() {
  Info(L"The PRYL was unplugged; waiting for it to come back.");
  ports_.StopWatching();  // before the port closes
  // Only the port is closed. The object stays in PrylDevice until TryReconnect has a new one to
  // put there.
  PrylDevice->ClosePort();
}

// Makes one quick search for the remembered serial number and tells the policy how it went. An
// unreadable list leaves back empty and so counts as a failed try; any other exception is also
// told as one, then passed on.
void TForm1::TryReconnect() {
  std::unique_ptr<TVtPRYL> back;
  // Where the PRYL is listed: the port discovery tried, empty when it reached none.
  PortProblem problem;
  try {
    back = VtDiscoverDevice(serial_, DiscoveryPace::Quick, &problem);
  } catch (const registry::StoreError&) {
    // A list being rewritten as devices come and go is read again at the next try or look.
  } catch (...) {
    Carry(policy_.Tell({Event::Kind::TryFailed, problem.PortName}));
    throw;
  }
  if (!back) {
    Carry(policy_.Tell({Event::Kind::TryFailed, problem.PortName}));
    return;
  }
  // Discovery made myPrylDevice name the new object; the old one goes.
  PrylDevice = std::move(back);
  // Told after the swap, because the Reconnected action reads its values and handle from
  // PrylDevice.
  Carry(policy_.Tell({Event::Kind::TryFound, PrylDevice->COMPort()}));
}

// Searches the list of attached devices and leaves PrylDevice as it is. The policy gets the port
// name of the first entry with the remembered serial number, or an empty name when there is none.
void TForm1::LookForPryl() {
  std::wstring listed_on;
  try {
    for (const ListedPort& port : VtAttachedPryls().Listed)
      if (port.SerialNumber == serial_) {
        listed_on = port.PortName;
        break;
      }
  } catch (const registry::StoreError&) {
    // A list being rewritten reads as not holding the PRYL; the next look reads it again.
  }
  Carry(policy_.Tell({Event::Kind::Looked, listed_on}));
}

void TForm1::Reconnected() {
  ShowDeviceValues();
  // After its restart the device's channel is unknown.
  for (ui::RadioButton* button : ChannelButtons()) button->SetChecked(false);
  accepted_channel_ = 0;
  Info(L"Reconnected to PRYL.");
  // Unplugged stopped the watch on the old handle, so the new object's handle has to be watched
  // afresh for the next unplugging to be noticed.
  ports_.Watch(PrylDevice->DeviceHandle());
}
