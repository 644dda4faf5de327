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
#include <vector>

#include "device_link/VtPRYL.h"
#include "device_link/status_lines.h"
#include "platform/port_monitor.h"
#include "platform/timer.h"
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
  // Where the window is with its PRYL. Connected: its port is open (a click's command may be
  // running). Waiting: the port closed and the next try is on the timer. Trying: a quick
  // discovery of the remembered PRYL runs. Closed: the window's close went through.
  enum class Link { Connected, Waiting, Trying, Closed };

  void ChannelClick(int channel);
  // Shows the channel the device accepted last (0 for none) after a click that it did not accept.
  void ShowAcceptedChannel();
  void ShowDeviceValues();
  // Ends a click's command: after a transport failure the window waits for the PRYL.
  void AfterCommand(CommandOutcome outcome);
  // Runs a handler, then what was put off while it or an exchange ran, also when it raises.
  template <class Body>
  void Handle(Body&& body);
  // What was asked for while a command or a try ran (a close, a port's arrival or removal)
  // happens once none runs; a waiting window always has its next try on the timer.
  void Settle();
  bool Busy() const;
  // True (with the waiting line) when a click must send nothing because the PRYL is away.
  bool RefusedWhileAway();

  void OnPortEvent(const port_events::Event& event);
  void Unplugged();
  // The first try comes after first_try_ms; failed ones are repeated with a doubling back-off.
  void StartWaiting(int first_try_ms);
  // One quick discovery of the remembered serial number.
  void TryReconnect();
  void Reconnected(std::unique_ptr<TVtPRYL> back);

  int accepted_channel_ = 0;
  Link link_ = Link::Connected;
  bool close_requested_ = false;
  std::vector<port_events::Event> deferred_;  // told while a command or a try ran
  std::wstring serial_;  // of the PRYL the window connected to at start
  ui::PortMonitor ports_;
  ui::Timer retry_;  // the next try while waiting
  int backoff_ms_ = 0;  // the wait after the next failed try
};

// While the PRYL is away, the first wait between tries is port_events::PollIntervalMs; failed
// tries double it, up to LongestRetryFactor times it.
inline constexpr std::int32_t LongestRetryFactor = 30;

extern TForm1* Form1;
// The device discovery found; owned here and released at exit.
extern std::unique_ptr<TVtPRYL> PrylDevice;
extern std::int32_t ErrorCode;

// Appends msg as a new last line of the status box.
void Info(std::wstring_view msg);
