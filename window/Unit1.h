#pragma once
// The main window: the device's values, eight channel buttons, the disable button and the
// status box that gets one line per outcome. Once the port has closed (a failed command, or the
// PRYL unplugged while idle), the window waits for the PRYL it connected to at start and takes it
// up again when it is back, as its connection policy answers.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device_link/VtPRYL.h"
#include "device_link/status_lines.h"
#include "platform/port_monitor.h"
#include "platform/timer.h"
#include "platform/ui.h"
#include "window/connection_policy.h"

class TForm1 : public ui::Form {
 public:
  // tries: the waits between tries on a PRYL that is listed but does not answer; look_every_ms:
  // how often the window looks at the device list while it waits, where ports are not announced.
  explicit TForm1(Backoff tries = WindowBackoff, int look_every_ms = LookIntervalMs);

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
  using Event = ConnectionPolicy::Event;
  using Answer = ConnectionPolicy::Answer;

  void ChannelClick(int channel);
  // Sends a click's command when the policy decides so, writes its line and tells the policy how
  // it ended, also when it raises; writes the refusal's line when the policy refuses. Returns
  // whether it was sent.
  template <class Command>
  bool SendCommand(Command command, bool disabling);
  // Shows the channel the device accepted last (0 for none) after a click that it did not accept.
  void ShowAcceptedChannel();
  void ShowDeviceValues();
  // Runs a handler, then what the policy put off while it, a command or a try ran, also when it
  // raises.
  template <class Body>
  void RunHandler(Body&& body);
  void TakeUpPutOff();
  // Carries out every action of the policy's answer, in order; the asking handler reads the
  // decision.
  void Carry(const Answer& answer);

  void OnPortEvent(const port_events::Event& event);
  void OnRetryTimer();
  void OnLookTimer();
  void Unplugged();
  // One quick discovery of the remembered serial number.
  void TryReconnect();
  // Reads the device list for the remembered serial number, opening no port.
  void LookForPryl();
  void Reconnected();
  void ClosePort();

  int accepted_channel_ = 0;
  ui::PortMonitor ports_;
  ConnectionPolicy policy_;
  std::wstring serial_;  // of the PRYL the window connected to at start
  ui::Timer retry_;      // the next try while waiting
  ui::Timer look_;       // the next look at the device list while waiting
};

// These names, like this file's, TForm1's and its controls' and handlers' (Label4, Memo1,
// RadioButtonCH1Click ...), are fixed, not to be tidied: the tests and benches look them up by
// them.
extern TForm1* Form1;
// The device discovery found; owned here and released at exit.
extern std::unique_ptr<TVtPRYL> PrylDevice;
extern std::int32_t ErrorCode;

// Appends msg as a new last line of the status box.
void Info(std::wstring_view msg);
