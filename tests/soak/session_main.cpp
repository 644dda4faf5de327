// One session of the Linux program for a memory checker: the program's own start sequence against
// a simulated PRYL, three channels and a disable clicked once the window shows, then the close.
// Exits 0 when the status box and the device saw what they should.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PRYL_Controller_Application.h"
#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"

namespace {

using Request = std::vector<std::uint8_t>;

}  // namespace

int main() {
  alarm(300);  // a session that never ends fails instead of hanging the run
  sim::Simulator device;
  simulated::ListDevice(device);

  // The application exists before the sequence runs, so the clicks can be scheduled in it.
  ui::Application.Initialize();
  std::vector<std::wstring> lines;
  auto* session = new QTimer(qApp);  // owned by the application
  QObject::connect(session, &QTimer::timeout, [&] {
    if (!Form1 || !Form1->Showing()) return;
    session->stop();
    Form1->RadioButtonCH3->Click();
    Form1->RadioButtonCH5->Click();
    Form1->ButtonDisable->Click();
    Form1->RadioButtonCH8->Click();
    lines = Form1->Memo1->Lines();
    Form1->Close();
  });
  session->start(10);

  int exit_code = RunProgram();

  const std::vector<std::wstring> expected_lines = {L"Searching for PRYL...", L"Connected to PRYL.",
                                                    L"Operation successful", L"Operation successful",
                                                    L"All Channels disabled", L"Operation successful"};
  std::vector<Request> requests = device.Requests();
  const std::vector<Request> expected_tail = {{9, 0, 1, 2}, {9, 0, 1, 4}, {6, 0, 0}, {9, 0, 1, 7}};
  bool ok = exit_code == 0 && lines == expected_lines && requests.size() == 6 + expected_tail.size() &&
            std::equal(expected_tail.begin(), expected_tail.end(), requests.end() - expected_tail.size()) &&
            PrylDevice && !PrylDevice->PortOpen();
  std::printf("%s: %zu status lines, %zu requests\n", ok ? "session as expected" : "SESSION WENT WRONG",
              lines.size(), requests.size());
  return ok ? 0 : 1;
}
