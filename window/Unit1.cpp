#include "window/Unit1.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/message_box.h"
#include "platform/scope_end.h"
#include "platform/store_error.h"
#include "platform/text.h"

TForm1* Form1 = nullptr;
std::unique_ptr<TVtPRYL> PrylDevice;
std::int32_t ErrorCode = 0;

namespace {

const ui::Font LabelFont{L"Calibri", 19};
const ui::Font RadioFont{L"Tahoma", 18};

// The channel buttons, channel 1 first, each with the handler its click runs.
struct ChannelControl {
  ui::RadioButton* TForm1::*button;
  void (TForm1::*click)();
  ui::Bounds bounds;
  const wchar_t* caption;
  int tab_order;
};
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

TForm1::TForm1() : ui::Form(L"Velthar Technologies PRYL Controller App Version 1.0", 543, 628, {L"Tahoma", 11}) {
  // Creation order: later controls lie on top.
  Label4 = Add<ui::Label>(ui::Bounds{24, 160, 363, 23}, L"Click on any Channel Button to select a channel.", LabelFont);
  StatusLabel = Add<ui::Label>(ui::Bounds{24, 514, 53, 23}, L"Status:", LabelFont);
  Shape1 = Add<ui::Shape>(ui::Bounds{24, 494, 499, 3});
  Label_BL_Version_Caption = Add<ui::Label>(ui::Bounds{24, 16, 152, 23}, L"Bootloader Version:", LabelFont);
  Label_SW_Version_Caption = Add<ui::Label>(ui::Bounds{24, 45, 137, 23}, L"Software Version:", LabelFont);
  Label_HW_Version_Caption = Add<ui::Label>(ui::Bounds{24, 75, 144, 23}, L"Hardware Version:", LabelFont);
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
    button->OnClick = [this, click = row.click] { Handle([this, click] { (this->*click)(); }); };
    this->*row.button = button;
  }
  ButtonDisable = Add<ui::Button>(ui::Bounds{278, 305, 171, 53}, L"Disable all Channels", ui::Font{L"Tahoma", 18}, 10);
  ButtonDisable->OnClick = [this] { Handle([this] { ButtonDisableClick(); }); };
  // For screen readers: the status box's name, the channel group's, and each caption read with
  // what it captions.
  Memo1->SetAccessibleName(L"Status");
  Panel1->SetAccessibleName(L"Channel Selection");
  for (auto [caption, captioned] : {std::pair<ui::Label*, ui::Control*>{StatusLabel, Memo1}, {Label2, Panel1},
                                    {Label_BL_Version_Caption, Label_BL_Version}, {Label_SW_Version_Caption, Label_SW_Version},
                                    {Label_HW_Version_Caption, Label_HW_Version}, {Label_SN_Caption, Label_SN}})
    caption->SetCaptionOf(*captioned);
  OnClose = [this](CloseAction& action) { FormClose(action); };
  ports_.OnEvent = [this](const port_events::Event& event) { Handle([&] { OnPortEvent(event); }); };
  retry_.OnTimer = [this] { Handle([this] { TryReconnect(); }); };
}

std::array<ui::RadioButton*, 8> TForm1::ChannelButtons() const {
  std::array<ui::RadioButton*, 8> buttons{};
  for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i] = this->*ChannelControls[i].button;
  return buttons;
}

void Info(std::wstring_view msg) { Form1->Memo1->Append(msg); }

void TForm1::FormCreate() {
  Info(L"Searching for PRYL...");
  try {
    PrylDevice = VtDiscoverDevice(AnySerialNumber);
  } catch (const registry::StoreError& error) {
    message_box::ShowMessage(L"The list of USB serial devices could not be read: " + text::FromUtf8(error.what()));
    PrylDevice.reset();
  }
  if (PrylDevice) {
    ShowDeviceValues();
    Info(L"Connected to PRYL.");
    serial_ = PrylDevice->SerialNumber();
    ports_.Watch(PrylDevice->DeviceHandle());
    // Notices told during the discovery are acted on now.
    Settle();
    return;
  }
  std::wstring message = L"No device(s) found. Application will now terminate.";
  if (DiscoveryPortProblem.Failure == serial::OpenFailure::PermissionDenied)
    message += L"\n\nThe PRYL's port " + DiscoveryPortProblem.PortName +
               L" could not be opened: permission denied. README.md explains the udev rule that grants access; "
               L"an account without a desktop seat gets access as a member of the group dialout.";
  message_box::ShowMessage(message);
  ui::Application.ShowMainForm = false;
  ui::Application.Terminate();
}

void TForm1::ShowDeviceValues() {
  for (auto [label, value] : {std::pair{Label_BL_Version, &PrylDevice->BootloaderVersion()},
                              std::pair{Label_SW_Version, &PrylDevice->ApplicationSoftwareVersion()},
                              std::pair{Label_HW_Version, &PrylDevice->HardwareVersion()},
                              std::pair{Label_SN, &PrylDevice->SerialNumber()}}) {
    label->SetVisible(true);
    label->SetCaption(*value);
  }
}

void TForm1::ChannelClick(int channel) {
  // The buttons show what the device did, so the clicked one is selected once the device accepts.
  ShowAcceptedChannel();
  if (RefusedWhileAway()) return;
  ErrorCode = PrylDevice->ChangeMuxAddress(static_cast<std::uint8_t>(channel - 1));
  CommandOutcome outcome = PrylDevice->LastOutcome();
  Info(StatusLine(ErrorCode, outcome, false));
  if (outcome == CommandOutcome::Replied && ErrorCode == 0) accepted_channel_ = channel;
  ShowAcceptedChannel();
  AfterCommand(outcome);
}

void TForm1::ButtonDisableClick() {
  if (RefusedWhileAway()) return;
  ErrorCode = PrylDevice->DisableAllChannels();
  CommandOutcome outcome = PrylDevice->LastOutcome();
  Info(StatusLine(ErrorCode, outcome, true));
  // A refused click leaves the selection of the command in progress alone.
  if (outcome != CommandOutcome::Busy) {
    for (ui::RadioButton* button : ChannelButtons()) button->SetChecked(false);
    accepted_channel_ = 0;
  }
  AfterCommand(outcome);
}

void TForm1::ShowAcceptedChannel() {
  auto buttons = ChannelButtons();
  for (int channel = 1; channel <= 8; ++channel) buttons[channel - 1]->SetChecked(channel == accepted_channel_);
}

void TForm1::FormClose(CloseAction& Action) {
  // A close asked for while a command or a try waits takes effect once it has finished.
  if (Busy()) {
    close_requested_ = true;
    Action = CloseAction::Keep;
    return;
  }
  link_ = Link::Closed;
  retry_.Stop();
  ports_.StopWatching();
  if (!myPrylDevice) {
    message_box::ShowMessage(L"Device could not be closed.");
    return;
  }
  // A failed command has closed the port already; it is never closed twice.
  myPrylDevice->ClosePort();
}

bool TForm1::Busy() const { return ExchangeInProgress() || link_ == Link::Trying; }

bool TForm1::RefusedWhileAway() {
  if (link_ == Link::Connected) return false;
  Info(StatusLine(USB_WRITE_ERROR, CommandOutcome::PortClosed, false));
  return true;
}

template <class Body>
void TForm1::Handle(Body&& body) {
  try {
    body();
  } catch (...) {
    Settle();
    throw;
  }
  Settle();
}

void TForm1::Settle() {
  if (Busy() || link_ == Link::Closed) return;
  if (std::exchange(close_requested_, false)) {
    Close();
    return;
  }
  for (const port_events::Event& event : std::exchange(deferred_, {})) OnPortEvent(event);
  if (link_ == Link::Waiting && !retry_.Active()) {
    retry_.Start(backoff_ms_);
    backoff_ms_ = std::min(2 * backoff_ms_, LongestRetryFactor * port_events::PollIntervalMs);
  }
}

void TForm1::AfterCommand(CommandOutcome outcome) {
  // The PRYL may never have left, so the first try comes at once.
  if (outcome == CommandOutcome::TransportFailed) StartWaiting(0);
}

void TForm1::OnPortEvent(const port_events::Event& event) {
  if (link_ == Link::Closed) return;
  // The exchange state is taken: the event waits for the exchanges to end.
  if (Busy()) {
    deferred_.push_back(event);
    return;
  }
  bool ours_left = event.What == port_events::Event::Kind::HungUp ||
                   (event.What == port_events::Event::Kind::Left && PrylDevice && event.PortName == PrylDevice->COMPort());
  if (ours_left) Unplugged();
  // Tried from the event loop, so that a try never nests in another handler.
  else if (event.What == port_events::Event::Kind::Arrived && link_ == Link::Waiting) StartWaiting(0);
}

void TForm1::Unplugged() {
  if (link_ != Link::Connected || !PrylDevice || !PrylDevice->PortOpen()) return;
  Info(L"The PRYL was unplugged; waiting for it to come back.");
  ports_.StopWatching();  // before the port closes
  PrylDevice->ClosePort();
  StartWaiting(port_events::PollIntervalMs);
}

void TForm1::StartWaiting(int first_try_ms) {
  ports_.StopWatching();
  link_ = Link::Waiting;
  backoff_ms_ = port_events::PollIntervalMs;
  retry_.Start(first_try_ms);
}

void TForm1::TryReconnect() {
  retry_.Stop();
  if (link_ != Link::Waiting || close_requested_) return;
  std::unique_ptr<TVtPRYL> back;
  {
    link_ = Link::Trying;
    // Back to waiting however the try ends; a discovery that gave up after creating an object left
    // myPrylDevice empty, and it names the window's device again.
    AtScopeEnd ends([this] {
      link_ = Link::Waiting;
      if (!myPrylDevice) myPrylDevice = PrylDevice.get();
    });
    try {
      back = VtDiscoverDevice(serial_, DiscoveryPace::Quick);
    } catch (const registry::StoreError&) {
      // A list being rewritten as devices come and go is read again at the next try.
    }
  }
  if (back) Reconnected(std::move(back));
}

void TForm1::Reconnected(std::unique_ptr<TVtPRYL> back) {
  // Discovery made myPrylDevice name the new object; the old one goes.
  PrylDevice = std::move(back);
  link_ = Link::Connected;
  ShowDeviceValues();
  // After its restart the device's channel is unknown.
  for (ui::RadioButton* button : ChannelButtons()) button->SetChecked(false);
  accepted_channel_ = 0;
  Info(L"Reconnected to PRYL.");
  ports_.Watch(PrylDevice->DeviceHandle());
}
