#pragma once
// The main window: the device's values, eight channel buttons, the disable button and the
// status box that gets one line per outcome.
#include <array>
#include <cstdint>
#include <memory>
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
  void CloseIfRequested();

  int accepted_channel_ = 0;
  bool close_requested_ = false;
};

extern TForm1* Form1;
// The device discovery found; owned here and released at exit.
extern std::unique_ptr<TVtPRYL> PrylDevice;
extern std::int32_t ErrorCode;

// Appends msg as a new last line of the status box.
void Info(std::wstring_view msg);
