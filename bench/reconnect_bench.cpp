// The window's way back to its PRYL: from the moment the PRYL is back on the device list (and,
// where ports are announced, announced) until the status box says "Reconnected to PRYL.". The
// floor is discovery's six identification replies plus what the window must wait for before it
// looks: the announcement's own latency through the event loop, or one interval between its looks
// at the device list. Where nothing is announced, the PRYL comes back after a short unplug and
// after a long one, when the back-off between tries has long reached its longest wait.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arrival.h"
#include "measure.h"
#include "platform/exit_routines.h"
#include "platform/port_monitor.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "window/Unit1.h"

namespace {

using namespace bench;

constexpr int AnnouncedRuns = 30;
constexpr int PolledRuns = 12;
constexpr int LongUnplugRuns = 2;
constexpr int LongUnplugMs = 150 * 1000;  // five times the back-off's longest wait
constexpr int LatencySamples = 200;
constexpr int IdleWaitMs = 5000;
constexpr int SilentWaitMs = 10000;  // long enough for several tries on the back-off
constexpr double TickMs = 5;

double ThreadCpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Handles events until done() holds, waking at least every 5 ms.
template <class Done>
void HandleEventsUntil(Done done) {
  QTimer tick;
  tick.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Handles events for about ms milliseconds; returns how long that took.
double HandleEventsFor(int ms) {
  bool done = false;
  QTimer::singleShot(ms, [&] { done = true; });
  auto start = Clock::now();
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return MillisecondsSince(start);
}

// tries: how many the window made meanwhile, where it is told.
void CpuWhileWaiting(const char* figure, double cpu, double wall, std::size_t tries = 0) {
  std::string detail = Format("of one core, goal well under 1 %%; %.2f ms processor time over %.0f ms", cpu, wall);
  if (tries) detail += Format(", %g tries", static_cast<double>(tries));
  Value(figure, Format("%.3f %%", 100 * cpu / wall), detail);
}

bool LastLineIs(std::wstring_view line) {
  auto lines = Form1->Memo1->Lines();
  return !lines.empty() && lines.back() == line;
}

// From an announcement to its handler, through the event loop.
double AnnouncementLatency() {
  ui::PortMonitor ports;
  bool told = false;
  ports.OnEvent = [&](const port_events::Event&) { told = true; };
  std::vector<double> samples;
  for (int i = 0; i < LatencySamples; ++i) {
    told = false;
    auto start = Clock::now();
    AnnounceArrival(L"ttyACM0");
    HandleEventsUntil([&] { return told; });
    samples.push_back(MillisecondsSince(start));
  }
  return Summarise(samples).median;
}

// Discovery on its own, with the window's waits, for what the window adds to it.
double DiscoveryAlone() {
  sim::Simulator device;
  simulated::ListDevice(device);
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    auto start = Clock::now();
    std::unique_ptr<TVtPRYL> pryl = VtDiscoverDevice(AnySerialNumber);
    samples.push_back(MillisecondsSince(start));
    if (pryl) pryl->ClosePort();
  }
  myPrylDevice = nullptr;
  return Summarise(samples).median;
}

}  // namespace

int main() {
  ui::Application.Initialize();
  double floors = SixFloors(sim::Simulator());
  // What the window waits before it looks: the announcement, or the interval between its looks.
  double wait = Announced ? AnnouncementLatency() : LookIntervalMs;
  double discovery = DiscoveryAlone();

  auto connected = std::make_unique<sim::Simulator>();
  simulated::ListDevice(*connected);
  ui::Application.CreateForm(Form1);
  if (!PrylDevice) {
    std::printf("reconnect: no device found\n");
    return 1;
  }
  std::mt19937 random(12345);
  // The PRYL comes back at any moment of an interval between looks, after away_ms.
  std::uniform_int_distribution<int> phase(0, LookIntervalMs);
  auto returns = [&](int runs, int away_ms) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      simulated::ListDevices({});
      connected->SetFaults({.hang_up_after = 0});
      HandleEventsUntil([] { return LastLineIs(L"The PRYL was unplugged; waiting for it to come back."); });
      if (!Announced) HandleEventsFor(away_ms + phase(random));
      auto back = std::make_unique<sim::Simulator>();
      auto start = Clock::now();
      simulated::ListDevice(*back);
      AnnounceArrival(text::WidenAscii(back->PortName()));
      HandleEventsUntil([] { return LastLineIs(L"Reconnected to PRYL."); });
      samples.push_back(MillisecondsSince(start));
      connected = std::move(back);
    }
    return Summarise(samples);
  };
  Summary reconnect = returns(Announced ? AnnouncedRuns : PolledRuns, 0);
  double floor = floors + wait;
  if (Announced)
    Ratio("announced return to \"Reconnected\" / floor", reconnect.median / floor, "<= 1.1",
          Format("median %.2f ms over %g returns, worst %.2f ms", reconnect.median, AnnouncedRuns, reconnect.worst) +
              Format(", six floors %.2f ms + announcement %.3f ms", floors, wait));
  if (Announced)
    Ratio("the same / discovery alone", reconnect.median / (discovery + wait), "none set",
          Format("%.2f ms against discovery's median %.2f ms + announcement, measured in the same run",
                 reconnect.median, discovery));
  if (!Announced) {
    auto polled = [&](const char* figure, const Summary& back, int runs, const char* after) {
      Ratio(figure, back.worst / floor, "<= 1.1",
            Format("worst %.2f ms over %g returns at random moments ", back.worst, runs) + after +
                Format(", median %.2f ms; floor: six floors %.2f ms + one interval between looks %.0f ms", back.median,
                       floors, wait));
    };
    polled("polled return to \"Reconnected\" / floor", reconnect, PolledRuns, "within a second of the unplug");
    Summary late = returns(LongUnplugRuns, LongUnplugMs);
    polled("the same after a long unplug / floor", late, LongUnplugRuns, "150 s or more after the unplug");
  }

  // Waiting for a PRYL that does not come back.
  simulated::ListDevices({});
  connected->SetFaults({.hang_up_after = 0});
  HandleEventsUntil([] { return LastLineIs(L"The PRYL was unplugged; waiting for it to come back."); });
  double cpu = ThreadCpuMilliseconds();
  double wall = HandleEventsFor(IdleWaitMs);
  cpu = ThreadCpuMilliseconds() - cpu;
  CpuWhileWaiting(Announced ? "CPU while waiting, announced" : "CPU while waiting, polled", cpu, wall);

  // A PRYL that is listed but does not answer: the window's tries against it must stay short.
  std::atomic<bool> close_armed = false;
  Clock::time_point close_asked{};
  // Posted to the event loop, as the close button's message is; called on the simulator's thread.
  auto ask_close = [&] {
    if (!close_armed.exchange(false)) return;
    close_asked = Clock::now();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { Form1->Close(); }, Qt::QueuedConnection);
  };
  // The close is asked for as a try sends its first request: the try is still to run whole.
  sim::Simulator silent({.on_request = [&](const std::vector<std::uint8_t>&) { ask_close(); }});
  silent.SetFaults({.silent_after = 0});
  // Waiting starts afresh, at the start of its back-off, when a PRYL that came back hangs up with
  // the silent one (same serial number) listed in its place.
  auto wait_for_silent = [&] {
    auto good = std::make_unique<sim::Simulator>();
    simulated::ListDevice(*good);
    AnnounceArrival(text::WidenAscii(good->PortName()));
    HandleEventsUntil([] { return LastLineIs(L"Reconnected to PRYL."); });
    connected = std::move(good);
    simulated::ListDevice(silent);
    connected->SetFaults({.hang_up_after = 0});
    HandleEventsUntil([] { return LastLineIs(L"The PRYL was unplugged; waiting for it to come back."); });
    silent.ClearRequests();
    AnnounceArrival(text::WidenAscii(silent.PortName()));
  };

  // The processor time first, undisturbed by the ticks below.
  wait_for_silent();
  cpu = ThreadCpuMilliseconds();
  wall = HandleEventsFor(SilentWaitMs);
  cpu = ThreadCpuMilliseconds() - cpu;
  CpuWhileWaiting(Announced ? "CPU while waiting, silent PRYL, announced" : "CPU while waiting, silent PRYL, polled",
                  cpu, wall, silent.Requests().size());

  // The longest stretch without a turn of the event loop, seen as the gap between two ticks.
  wait_for_silent();
  double longest = 0;
  auto last = Clock::now();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, MillisecondsSince(last));
    last = Clock::now();
  });
  tick.start(TickMs);
  wall = HandleEventsFor(SilentWaitMs);
  tick.stop();
  Value(Announced ? "event loop held, silent PRYL, announced" : "event loop held, silent PRYL, polled",
        Format("%.1f ms", longest),
        Format("goal <= 300 ms; longest gap between %g ms ticks over %.0f ms of waiting, %g tries", TickMs, wall,
               static_cast<double>(silent.Requests().size())));

  close_armed = true;
  // A window that has stopped trying is closed all the same.
  QTimer::singleShot(WindowBackoff.Longest() + 1000, ask_close);
  HandleEventsUntil([] { return !Form1->Showing(); });
  Value(Announced ? "close to end, silent PRYL, announced" : "close to end, silent PRYL, polled",
        Format("%.1f ms", MillisecondsSince(close_asked)),
        "goal <= 500 ms; one close, asked for as a try sent its first request");

  PrylDevice->ClosePort();
  // The toolkit ends as the program's does, before static destruction.
  exit_routines::RunAll();
  memory_store::Table().Clear();
  return 0;
}
