#pragma once
// What the benches share: a clock, sample statistics, a simulated PRYL on the device list, the
// simulator's own reply time read straight off its port, and one printed line per figure.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "platform/memory/memory_store.h"
#include "simulated/device_list.h"
#include "simulator/pryl_simulator.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
  double median = 0, worst = 0;
};

inline Summary Summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.back()};
}

// A figure that is a ratio against a floor or a baseline measured in the same run.
inline void Ratio(const char* figure, double ratio, const char* goal, const std::string& detail) {
  std::printf("%-46s ratio %6.3f   (goal %s; %s)\n", figure, ratio, goal, detail.c_str());
}

// A figure that is a plain measurement, not a ratio.
inline void Value(const char* figure, const std::string& value, const std::string& detail) {
  std::printf("%-46s %-14s (not a ratio; %s)\n", figure, value.c_str(), detail.c_str());
}

// Delay(5) as the exchanges call it between attempts, with whichever waits the bench links.
inline Summary TimeDelays(int calls) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    Delay(USB_TIMEOUT_5ms);
    samples.push_back(MillisecondsSince(start));
  }
  return Summarise(samples);
}

inline std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The simulator's own turnaround: from writing a request on a plain descriptor of its port to
// the last byte of a reply of that length, with no timeout of ours in between. The device link's
// port must be closed meanwhile.
inline double ReplyMilliseconds(const sim::Simulator& device, std::vector<std::uint8_t> request,
                                std::size_t reply_size, int repeats) {
  int fd = ::open(device.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    std::uint8_t reply[256];
    std::size_t got = 0;
    auto start = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    while (got < reply_size) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 1000) <= 0) break;
      ssize_t n = ::read(fd, reply + got, sizeof reply - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < reply_size) break;
    samples.push_back(MillisecondsSince(start));
  }
  ::close(fd);
  return samples.empty() ? 0 : Summarise(samples).median;
}

// Discovery's floor: for each of its six identification replies, the 10 ms of quiet that end a
// read plus the simulator's own reply time. The device link's port must be closed meanwhile.
inline double SixFloors(const sim::Simulator& device) {
  constexpr double interval = 10;
  struct Query {
    std::vector<std::uint8_t> request;
    std::size_t reply_size;
  };
  std::string number = sim::Options{}.serial;
  const std::vector<Query> queries = {
      {{CommGetVeltharIdentifier, 0, 0}, 3 + VeltharID.size()},
      {{CommGetModelNumber, 0, 0}, 3 + ModelNumberString.size()},
      {{CommGetSerialNumber, 0, 0}, 3 + number.size()},
      {{CommGetBLFirmwareVersion, 0, 0}, 4},
      {{CommGetAppFirmwareVersion, 0, 0}, 4},
      {{CommGetDeviceHardwareVersion, 0, 0}, 4},
  };
  double floor = 0;
  for (const Query& query : queries) floor += interval + ReplyMilliseconds(device, query.request, query.reply_size, 50);
  return floor;
}

}  // namespace bench
