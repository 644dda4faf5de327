// The device link against a simulated PRYL, with the console waits: an exchange and a discovery
// against the floor the protocol sets, the accuracy of Delay(5), and the processor time a read
// that times out takes.
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "measure.h"
#include "simulated_list/device_list.h"

namespace {

using namespace bench;

constexpr int ExchangeRuns = 300;
constexpr int DiscoveryRuns = 30;
constexpr int DelayCalls = 1000;
constexpr int ReplySamples = 200;
constexpr double Interval = 10;  // ms of quiet after the last reply byte that end a read

// Median over direct round trips of a three-byte reply, so the link's 10 ms of quiet is not in it.
double ChannelReply(const sim::Simulator& device) {
  return ReplyMilliseconds(device, {CommSetMUXAddress, 0, 1, 3}, 3, ReplySamples);
}

// The simulator is timed before discovery opens the port and again after ClosePort, because that
// timing needs the port closed. The mean of both evens out drift: 0.2 ms and 0.4 ms give 0.3 ms,
// hence a floor of 10.3 ms.
void Exchange() {
  sim::Simulator device;
  simulated::ListDevice(device);
  double before = ChannelReply(device);
  std::unique_ptr<TVtPRYL> pryl = VtDiscoverDevice(AnySerialNumber);
  if (!pryl) {
    std::printf("exchange: no device found\n");
    return;
  }
  std::vector<double> samples;
  for (int i = 0; i < ExchangeRuns; ++i) {
    auto start = Clock::now();
    // Cycles through addresses 0 to 7, so consecutive commands never ask for the same one.
    std::int32_t result = pryl->ChangeMuxAddress(static_cast<std::uint8_t>(i % 8));
    samples.push_back(MillisecondsSince(start));
    if (result != 0) {
      std::printf("exchange: command %d answered %d\n", i, result);
      return;
    }
  }
  pryl->ClosePort();
  double reply = (before + ChannelReply(device)) / 2;
  Summary exchange = Summarise(samples);
  double floor = Interval + reply;
  Ratio("exchange / (10 ms + simulator reply)", exchange.median / floor, "<= 1.1",
        Format("median %.2f ms over %g commands, worst %.2f ms", exchange.median, ExchangeRuns, exchange.worst) +
            Format(", simulator reply %.3f ms", reply));
}

void Discovery() {
  sim::Simulator device;
  simulated::ListDevice(device);
  // Taken before the first discovery, while the link does not hold the port.
  double floor = SixFloors(device);

  std::vector<double> samples;
  for (int i = 0; i < DiscoveryRuns; ++i) {
    auto start = Clock::now();
    std::unique_ptr<TVtPRYL> pryl = VtDiscoverDevice(AnySerialNumber);
    // Sampled before the null check and ClosePort, so closing is not counted.
    samples.push_back(MillisecondsSince(start));
    if (!pryl) {
      std::printf("discovery: no device found\n");
      return;
    }
    pryl->ClosePort();
  }
  Summary discovery = Summarise(samples);
  Ratio("discovery / six floors", discovery.median / floor, "<= 1.1",
        Format("median %.2f ms over %g runs, worst %.2f ms", discovery.median, DiscoveryRuns, discovery.worst) +
            Format(", six floors %.2f ms", floor));
}

void DelayAccuracy() {
  Summary delay = TimeDelays(DelayCalls);
  Value("Delay(5), console waits", Format("%.3f ms", delay.median),
        Format("median over %g calls; worst %.3f ms", DelayCalls, delay.worst));
}

// User plus system time of the calling thread alone; work on other threads is left out. For
// example, 1 s and 500000 µs become 1500 ms.
double ThreadCpuMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// No request is written and the simulator is set silent, so the read can end only by its timeouts.
// Processor time is sampled just outside the wall clock's span; 0.2 ms over a 2000 ms read would
// print as 0.010 %.
void CpuDuringATimedOutRead() {
  sim::Simulator device;
  device.SetFaults({.silent_after = 0});
  serial::OpenFailure why;
  PortHandle handle = serial::Open(simulated::PortPath(device), why);
  if (handle == serial::InvalidPortHandle) {
    std::printf("read: the port did not open\n");
    return;
  }
  serial::SetTimeouts(handle, {10, 10, 2000, 5, 1});
  Buffer128 reply;
  std::uint32_t read = 0;
  double cpu = ThreadCpuMilliseconds();
  auto start = Clock::now();
  serial::Read(handle, std::span(reply.bytes).first(CommPacketSize), read);
  double wall = MillisecondsSince(start);
  cpu = ThreadCpuMilliseconds() - cpu;
  serial::Close(handle);
  Value("CPU during a read that times out", Format("%.3f %%", 100 * cpu / wall),
        Format("of one core, goal well under 1 %%; %.2f ms processor time over a %.0f ms read", cpu, wall));
}

}  // namespace

// Each step's simulator is local to it, so it is destroyed before the next step starts.
int main() {
  Exchange();
  Discovery();
  DelayAccuracy();
  CpuDuringATimedOutRead();
  memory_store::Table().Clear();
  return 0;
}
