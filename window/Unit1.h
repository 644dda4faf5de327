#pragma once
// The main window: the device's values, eight channel buttons, the disable button and the
// status box that gets one line per outcome. Once the port has closed (a failed command, or the
// PRYL unplugged while idle), the window waits for the PRYL it connected to at start and takes it
// up again when it is back.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device_link/VtPRYL.h"
#include "device_link/status_lines.h"
#include "platform/ui.h"

class TForm1 : public ui::Form {
 public:
  TForm1();

  void FormCreate();
  void ButtonDisableClick();
  void RadioButtonCH1Click() { ChannelClick(1); }
  void RadioButtonCH2Click() { ChannelClick(2); }
  void RadioButtonCH3Click() { ChannelClick(3); }
  void RadioButtonCH4Click() { ChannelClick(4); }
  void RadioButtonCH5Click() { ChannelClick(5); }
  void RadioButtonCH6Click() { ChannelClick(6); }
  void RadioButtonCH7Click() { ChannelClick(7); }
  void RadioButtonCH8Click() { ChannelClick(8); }
  void FormClose(CloseAction& Action);

  // Controls, owned by the form.
  ui::Label* Label4 = nullptr;
  ui::Memo* Memo1 = nullptr;
  ui::Label* StatusLabel = nullptr;
  ui::Shape* Shape1 = nullptr;
  ui::Label* Label_BL_Version_Caption = nullptr;
  ui::Label* Label_SW_Version_Caption = nullptr;
  ui::Label* Label_HW_Version_Caption = nullptr;
  ui::Label* Label_BL_Version = nullptr;
  ui::Label* Label_SW_Version = nullptr;
  ui::Label* Label_HW_Version = nullptr;
  ui::Shape* Shape2 = nullptr;
  ui::Label* Label_SN_Caption = nullptr;
  ui::Label* Label_SN = nullptr;
  ui::RadioButton* RadioButtonCH1 = nullptr;
  ui::Label* Label1 = nullptr;
  ui::Label* Label2 = nullptr;
  ui::Panel* Panel1 = nullptr;
  ui::RadioButton* RadioButtonCH2 = nullptr;
  ui::RadioButton* RadioButtonCH3 = nullptr;
  ui::RadioButton* RadioButtonCH4 = nullptr;
  ui::RadioButton* RadioButtonCH5 = nullptr;
  ui::RadioButton* RadioButtonCH6 = nullptr;
  ui::RadioButton* RadioButtonCH7 = nullptr;
  ui::RadioButton* RadioButtonCH8 = nullptr;
  ui::Button* ButtonDisable = nullptr;

  std::array<ui::RadioButton*, 8> ChannelButtons() const;

 private:
  void ChannelClick(int channel);
  // Shows the channel the device accepted last (0 for none) after a click that it did not accept.
  void ShowAcceptedChannel();
  void ShowDeviceValues();
  // Ends a click's command: after a transport failure the window waits for the PRYL.
  void AfterCommand(CommandOutcome outcome);
  // What was asked for while exchanges ran (a close, an unplug, an arrival) happens now.
  void AfterExchanges();
  bool CloseIfRequested();
  bool Busy() const;

  void OnPortEvent(const ui::PortEvent& event);
  void Unplugged();
  void StartWaiting();
  bool Waiting() const;
  // One discovery with the remembered serial number: one exchange sequence, like a command.
  void TryReconnect();

  int accepted_channel_ = 0;
  bool close_requested_ = false;
  std::wstring serial_;  // of the PRYL the window connected to at start
  ui::PortNotices notices_;
  ui::Timer poll_;   // where the system announces no arriving ports
  ui::Timer retry_;  // an arrival told during an attempt
  bool attempting_ = false;
  bool removal_pending_ = false;
  bool arrival_pending_ = false;
};

extern TForm1* Form1;
// The device discovery found; owned here and released at exit.
extern std::unique_ptr<TVtPRYL> PrylDevice;
extern std::int32_t ErrorCode;

// Appends msg as a new last line of the status box.
void Info(std::wstring_view msg);
