// The program's start sequence end to end. Each start runs in a process of its own, as the
// program does: the sequence initialises the application once and ends it for good.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "PRYL_Controller_Application.h"
#include "platform/memory/memory_store.h"
#include "platform/text.h"
#include "recorded_message_box.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"
#include "support/user_namespace.h"
#include "window_fixture.h"

namespace window_test {
namespace {

constexpr std::wstring_view NoDeviceMessage = L"No device(s) found. Application will now terminate.";

enum class DeviceList { PointsAtTheSimulator, Empty, CountIsText, CountUnreadable, PortMissing, PortForbidden };

struct StartCase {
  const char* name;
  DeviceList list;
  // Each message box's text must begin with its entry.
  std::vector<std::wstring_view> messages;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Notes whether the main window was ever shown.
class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(bool& shown) : QObject(QCoreApplication::instance()), shown_(shown) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object == MainWindow()) shown_ = true;
    return false;
  }

 private:
  bool& shown_;
};

std::string Describe(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const auto& shown : texts) out += "  [" + text::ToUtf8(shown) + "]\n";
  return out;
}

// Runs the start sequence and checks what it did; returns the process's exit code, with the
// findings on stderr.
int StartAndCheck(const StartCase& start) {
  alarm(60);  // a start that never ends fails instead of hanging the suite
  std::optional<sim::Simulator> simulator;
  switch (start.list) {
    case DeviceList::PointsAtTheSimulator:
      simulator.emplace();
      simulated::ListDevices({{sim::Options{}.serial, simulator->PortName()}});
      break;
    case DeviceList::Empty:
      memory_store::Table().Clear();
      break;
    case DeviceList::CountIsText:
      simulated::ListDevices({{sim::Options{}.serial, "pts/0"}});
      memory_store::Table().Set(RegPathEnumUsbser, L"Count", std::wstring(L"1"));
      break;
    case DeviceList::CountUnreadable:
      // The system's reason comes in the user's language, as UTF-8.
      simulated::ListDevices({{sim::Options{}.serial, "pts/0"}});
      memory_store::Table().Set(RegPathEnumUsbser, L"Count", registry::Unreadable{"Zugriff verweigert: \u00e4\u20ac"});
      break;
    case DeviceList::PortMissing:
      simulated::ListDevices({{sim::Options{}.serial, "pts/99999"}});
      break;
    case DeviceList::PortForbidden:
      // The start runs without root's rights, since root opens any node.
      simulator.emplace();
      simulated::ListDevices({{sim::Options{}.serial, simulator->PortName()}});
      if (::chmod(simulator->PortPath().c_str(), 0) != 0 ||
          (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))) {
        std::fprintf(stderr, "could not take the port's permission away\n");
        return 1;
      }
      break;
  }

  // The application exists before the sequence runs, so that the check can be scheduled in it;
  // the sequence's own initialisation then finds it.
  ui::Application.Initialize();
  bool shown = false;
  qApp->installEventFilter(new ShowWatcher(shown));  // owned by the application
  std::vector<std::wstring> lines_at_start;
  auto* session = new QTimer(qApp);  // owned by the application
  QObject::connect(session, &QTimer::timeout, [&] {
    if (!Form1 || !Form1->Showing()) return;
    session->stop();
    lines_at_start = Form1->Memo1->Lines();
    Form1->RadioButtonCH8->Click();
    lines_at_start.push_back(Form1->Memo1->Lines().back());
    Form1->Close();
  });
  session->start(10);

  int exit_code = RunProgram();

  std::string problems;
  const auto& shown_messages = recorded_message_box::Shown();
  bool messages_match = shown_messages.size() == start.messages.size();
  for (std::size_t i = 0; messages_match && i < shown_messages.size(); ++i)
    messages_match = shown_messages[i].starts_with(start.messages[i]);
  if (!messages_match) problems += "message boxes:\n" + Describe(shown_messages);
  if (exit_code != 0) problems += "the sequence returned " + std::to_string(exit_code) + "\n";
  if (ui::Application.MainForm()) problems += "the main window outlived the exit routines\n";

  if (start.list == DeviceList::PointsAtTheSimulator) {
    std::vector<std::wstring> expected = {L"Searching for PRYL...", L"Connected to PRYL.", L"Operation successful"};
    if (!shown) problems += "the window was never shown\n";
    if (lines_at_start != expected) problems += "status box:\n" + Describe(lines_at_start);
    auto requests = simulator->Requests();
    if (requests.empty() || requests.back() != Request{9, 0, 1, 7}) problems += "channel 8 was not selected\n";
    if (!PrylDevice || PrylDevice->PortOpen()) problems += "the port was left open\n";
  } else {
    if (start.list == DeviceList::PortForbidden &&
        (shown_messages.empty() ||
         !shown_messages.back().ends_with(L"an account without a desktop seat, such as a CI runner's, gets access as a "
                                          L"member of the group dialout).")))
      problems += "the message does not say how an account without a seat gets access\n";
    if (shown) problems += "the window was shown without a device\n";
    if (PrylDevice) problems += "a device object exists\n";
  }
  std::fprintf(stderr, "%s", problems.c_str());
  return problems.empty() ? 0 : 1;
}

class ProgramStartDeathTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProgramStartDeathTest, RunsToTheEnd) {
  if (GetParam().list == DeviceList::PortForbidden && ::geteuid() == 0 && OnlyRootIsMapped())
    GTEST_SKIP() << "this user namespace maps root alone: there is no other user to become";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without root's rights the start's Qt takes a runtime folder of that account's: one of this run's
  // own, where it would otherwise make the one in /tmp that every run on the machine shares. The
  // death test's child runs this again and finds the folder its parent made.
  std::string runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> own_runtime = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct stat made {};
  bool inherited = saved && ::stat(saved, &made) == 0 && made.st_uid == 65534;
  if (GetParam().list == DeviceList::PortForbidden && ::geteuid() == 0 && !inherited) {
    runtime = ::testing::TempDir() + "pryl-runtime.XXXXXX";
    ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  EXPECT_EXIT(std::exit(StartAndCheck(GetParam())), ::testing::ExitedWithCode(0), "");
  if (!runtime.empty()) {
    own_runtime ? ::setenv("XDG_RUNTIME_DIR", own_runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceLists, ProgramStartDeathTest,
    ::testing::Values(
        // Connected start, a channel, then the user closes the window: the port is closed.
        StartCase{"DeviceFound", DeviceList::PointsAtTheSimulator, {}},
        StartCase{"NothingListed", DeviceList::Empty, {NoDeviceMessage}},
        StartCase{"PortGone", DeviceList::PortMissing, {NoDeviceMessage}},
        StartCase{"PortForbidden", DeviceList::PortForbidden, {NoDeviceMessage}},
        // A broken list: its error is shown, then the program ends as without a device.
        StartCase{"CountIsText", DeviceList::CountIsText,
                  {L"The list of USB serial devices could not be read: ", NoDeviceMessage}},
        StartCase{"CountUnreadableInTheUsersLanguage", DeviceList::CountUnreadable,
                  {L"The list of USB serial devices could not be read: The value \"Count\" in the device list "
                   L"could not be read: Zugriff verweigert: \u00e4\u20ac.",
                   NoDeviceMessage}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace window_test
