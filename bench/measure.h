#pragma once
// What the Linux benches share: figures.h, a simulated PRYL on the device list, and the
// simulator's own reply time read straight off its port.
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
#include "figures.h"
#include "discovery_queries.h"
#include "platform/memory/memory_store.h"
#include "simulated_list/device_list.h"
#include "simulator/pryl_simulator.h"

namespace bench {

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
  double floor = 0;
  for (const DiscoveryQuery& query : DiscoveryQueries(sim::Options{}.serial.size()))
    floor += ReadEndMilliseconds + ReplyMilliseconds(device, query.request, query.reply_size, 50);
  return floor;
}

}  // namespace bench
