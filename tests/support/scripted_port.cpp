/*
 * Plays the serial port for the tests: the functions in namespace serial answer from one script
 * and append to one log. Both are state of the whole program, which a test fills through Current,
 * reads through Log and clears with Reset. Writes and reads draw on separate queues, so a script
 * sets the results of each side but not how the two interleave; that order shows in the log alone.
 * PortNameOf and GetLineSettings leave no entry there.
 */
#include "scripted_port.h"

#include <algorithm>
#include <iterator>

namespace scripted_port {

namespace {
Script script;
std::vector<Call> calls;

Step Next(std::deque<Step>& queue) {
  // The default step is ok with no bytes and a count of 0, so the call succeeds and moves nothing.
  if (queue.empty()) return Step{};
  Step step = queue.front();
  queue.pop_front();
  return step;
}
}  // namespace

Script& Current() { return script; }
std::vector<Call>& Log() { return calls; }

void Reset() {
  script = Script{};
  calls.clear();
}

std::vector<Call> CallsOf(const std::string& what) {
  std::vector<Call> found;
  std::ranges::copy_if(calls, std::back_inserter(found), [&](const Call& call) { return call.what == what; });
  return found;
}

Step Reply(std::uint8_t command, std::uint8_t status, std::vector<std::uint8_t> data) {
  Step step;
  // The third byte is the data's length, so two bytes of data make a reply of five; one byte can
  // count no more than 255.
  step.bytes = {command, status, static_cast<std::uint8_t>(data.size())};
  std::ranges::copy(data, std::back_inserter(step.bytes));
  return step;
}

}  // namespace scripted_port

namespace serial {

using scripted_port::calls;
using scripted_port::script;

// The scripted port has no device node that a user could name.
std::wstring PortNameOf(std::string_view, OpenFailure& why) {
  why = OpenFailure::NotFound;
  return {};
}

PortHandle Open(std::wstring_view, OpenFailure& why) {
  calls.push_back({"open", script.handle, {}});
  why = OpenFailure::None;
  return script.handle;
}

bool GetLineSettings(PortHandle, LineSettings& settings) {
  settings = script.line;
  return true;
}

bool SetTimeouts(PortHandle port, const CommTimeouts& timeouts) {
  calls.push_back({"timeouts", port, {}, timeouts});
  return true;
}

bool Flush(PortHandle port) {
  calls.push_back({"flush", port, {}});
  return true;
}

bool Write(PortHandle port, std::span<const std::uint8_t> bytes, std::uint32_t& written) {
  calls.push_back({"write", port, {bytes.begin(), bytes.end()}});
  scripted_port::Step step = scripted_port::Next(script.writes);
  // The count comes from the step, not from the bytes sent, so a smaller one plays a short write.
  written = step.ok ? step.count : 0;
  return step.ok;
}

bool Read(PortHandle port, std::span<std::uint8_t> bytes, std::uint32_t& read) {
  calls.push_back({"read", port, {}});
  scripted_port::Step step = scripted_port::Next(script.reads);
  // What does not fit is lost with its step, not kept for the next read: five bytes read into a
  // buffer of three deliver three.
  std::size_t n = std::min(step.bytes.size(), bytes.size());
  std::copy_n(step.bytes.begin(), n, bytes.begin());
  read = step.ok ? static_cast<std::uint32_t>(n) : 0;
  return step.ok;
}

bool Close(PortHandle port) {
  calls.push_back({"close", port, {}});
  return true;
}

}  // namespace serial
