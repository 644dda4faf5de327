#pragma once
// A serial port that plays a script: each write and read call takes the next step of its queue,
// and every call lands in one log, so tests see the order of writes, reads, waits and closes.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace scripted_port {

struct Step {
  bool ok = true;
  std::vector<std::uint8_t> bytes;  // read: the bytes delivered
  std::uint32_t count = 0;          // write: the count reported written
};

// Call log entries: "open", "timeouts", "flush", "write", "read", "close", "wait 5".
struct Call {
  std::string what;
  serial::PortHandle port = serial::InvalidPortHandle;
  std::vector<std::uint8_t> bytes;  // write: what the caller sent
  serial::CommTimeouts timeouts{};  // timeouts: what the caller set
};

struct Script {
  std::deque<Step> writes;
  std::deque<Step> reads;
  serial::LineSettings line{115200, 8, 0};
  serial::PortHandle handle = 7;
  // A step missing from a queue behaves as a port that moves nothing.
};

Script& Current();
std::vector<Call>& Log();
void Reset();
// Calls whose what equals the given text.
std::vector<Call> CallsOf(const std::string& what);
// A reply as the device sends it: command, status, N, data.
Step Reply(std::uint8_t command, std::uint8_t status, std::vector<std::uint8_t> data = {});

}  // namespace scripted_port
