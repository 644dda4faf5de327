#include "prylctl.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "json.h"
#include "platform/port_events.h"
#include "platform/store_error.h"
#include "platform/text.h"
#include "device_link/status_lines.h"

namespace prylctl {

namespace {

constexpr std::string_view Usage =
    "Usage: prylctl [--json] <command> [options]\n"
    "\n"
    "Commands:\n"
    "  list                      every PRYL on the USB serial device list\n"
    "  info   [--serial S] [--device P]\n"
    "                            the device's serial number, port, model and versions\n"
    "  select N [--serial S] [--device P]\n"
    "                            select channel N (1 to 8)\n"
    "  off    [--serial S] [--device P]\n"
    "                            disable all channels\n"
    "  cycle N [--serial S] [--device P] [--delay SECONDS]\n"
    "                            disable all channels, wait the delay (default 1 s), then select\n"
    "                            channel N; nothing is selected when disabling fails\n"
    "  wait   [--serial S] [--device P] [--timeout SECONDS]\n"
    "                            wait until the PRYL is present and identifies, then print it as\n"
    "                            info does; exit 3 when the timeout (default 30 s) passes\n"
    "\n"
    "Options:\n"
    "  --serial S   the PRYL with serial number S (up to 13 characters)\n"
    "  --device P   the PRYL on port P: a device path such as /dev/ttyACM0 or a link to one such as\n"
    "               /dev/pryl/SERIAL (Linux), or COM7 (Windows); with --serial, both must agree\n"
    "  --timeout T  seconds that wait waits (default 30)\n"
    "  --delay D    seconds that cycle waits between off and select, 0 to 3600 with up to three\n"
    "               decimals, such as 0.5 (default 1)\n"
    "  --json       one JSON object on standard output, its first member \"version\": 1\n"
    "  --version    the version of prylctl\n"
    "  --help       this text\n"
    "\n"
    "Without --serial or --device, info and wait take the first PRYL found; select, off and cycle\n"
    "refuse when more than one PRYL is connected, so that a script never switches the wrong one.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the device answered with a non-zero status\n"
    "  2  usage error, or select, off or cycle without a choice among several PRYLs\n"
    "  3  no device found, or the port given is not a usable PRYL (for wait: none within the\n"
    "     timeout)\n"
    "  4  a transport failure (write or read failed, or the device did not answer)\n";

constexpr std::string_view Version = PRYL_VERSION;
// The first member of each JSON document, so that scripts can tell a later change of the format.
constexpr long long JsonVersion = 1;
constexpr std::size_t MaxSerialLength = 13;
constexpr int DefaultWaitSeconds = 30;
constexpr int LongestWaitSeconds = 24 * 60 * 60;
constexpr int DefaultDelayMs = 1000;
constexpr int LongestDelaySeconds = 60 * 60;

struct Request {
  std::string_view command;
  int channel = 0;
  std::optional<std::wstring> serial;
  std::optional<std::string> device;  // a port as the user names it
  std::optional<int> timeout;  // seconds
  std::optional<int> delay;    // milliseconds
  bool json = false;
};

// Seconds such as "2", "0.5" or "1.250" (no sign, at most three decimals), as milliseconds; none
// when the text is no such number or more than longest seconds.
std::optional<int> Milliseconds(std::string_view text, int longest) {
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view part) { return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }); };
  if (whole.empty() || whole.size() > 4 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  int ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  int scale = 100;
  for (char c : fraction) {
    ms += (c - '0') * scale;
    scale /= 10;
  }
  if (ms > longest * 1000) return std::nullopt;
  return ms;
}

// Parses the words; returns the problem's description when they do not make a command.
std::optional<std::string> Parse(std::span<const std::string_view> args, Request& request) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--json") {
      request.json = true;
    } else if (arg == "--serial") {
      if (++i == args.size()) return "--serial needs a serial number";
      if (args[i].empty() || args[i].size() > MaxSerialLength)
        return "the serial number \"" + std::string(args[i]) + "\" is not 1 to 13 characters long";
      request.serial = text::FromUtf8(args[i]);
    } else if (arg == "--device") {
      if (++i == args.size() || args[i].empty()) return "--device needs a port";
      request.device = std::string(args[i]);
    } else if (arg == "--timeout") {
      if (++i == args.size()) return "--timeout needs a number of seconds";
      std::string_view n = args[i];
      int seconds = 0;
      auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), seconds);
      if (error != std::errc{} || end != n.data() + n.size() || seconds < 0 || seconds > LongestWaitSeconds)
        return "the timeout \"" + std::string(n) + "\" is not a number of seconds from 0 to " +
               std::to_string(LongestWaitSeconds);
      request.timeout = seconds;
    } else if (arg == "--delay") {
      if (++i == args.size()) return "--delay needs a number of seconds";
      request.delay = Milliseconds(args[i], LongestDelaySeconds);
      if (!request.delay)
        return "the delay \"" + std::string(args[i]) + "\" is not a number of seconds from 0 to " +
               std::to_string(LongestDelaySeconds) + " with at most three decimals, such as 0.5";
    } else if (arg.starts_with("-")) {
      return "unknown option " + std::string(arg);
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return "no command given";
  request.command = words[0];
  std::size_t operands = request.command == "select" || request.command == "cycle" ? 1 : 0;
  if (request.command != "list" && request.command != "info" && request.command != "select" &&
      request.command != "off" && request.command != "cycle" && request.command != "wait")
    return "unknown command " + std::string(request.command);
  if (request.timeout && request.command != "wait") return "only wait takes --timeout";
  if (request.delay && request.command != "cycle") return "only cycle takes --delay";
  if (request.command == "list" && request.serial) return "list takes no --serial";
  if (request.command == "list" && request.device) return "list takes no --device";
  if (words.size() - 1 < operands) return std::string(request.command) + " needs a channel number from 1 to 8";
  if (words.size() - 1 > operands) return "unexpected argument " + std::string(words[operands + 1]);
  if (operands) {
    std::string_view n = words[1];
    auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), request.channel);
    if (error != std::errc{} || end != n.data() + n.size() || request.channel < 1 || request.channel > 8)
      return "the channel \"" + std::string(n) + "\" is not a number from 1 to 8";
  }
  return std::nullopt;
}

std::string PortProblemText(const PortProblem& problem) {
  if (problem.WrongLineSettings) return "the port's line settings are not 115200 baud, 8 data bits, no parity";
  switch (problem.Failure) {
    case serial::OpenFailure::InUse: return "the port is in use by another program";
    case serial::OpenFailure::PermissionDenied: return text::ToUtf8(PermissionDeniedHint);
    case serial::OpenFailure::NotFound: return "the port does not exist";
    case serial::OpenFailure::BadName: return "the port's name is not one of a serial port";
    case serial::OpenFailure::Other: return "the port could not be opened";
    case serial::OpenFailure::None: break;
  }
  return "the device on the port did not identify as a PRYL";
}

// A document that --json prints: the format's version first.
std::vector<json::Field> Document(std::vector<json::Field> fields) {
  fields.insert(fields.begin(), {"version", JsonVersion});
  return fields;
}

std::vector<json::Field> DeviceFields(const TVtPRYL& device) {
  return {{"serial", device.SerialNumber()},
          {"port", device.COMPort()},
          {"model", device.ModelNumber()},
          {"bootloader", device.BootloaderVersion()},
          {"software", device.ApplicationSoftwareVersion()},
          {"hardware", device.HardwareVersion()}};
}

std::string DeviceLine(const TVtPRYL& device) {
  return text::ToUtf8(device.SerialNumber() + L"  " + device.COMPort() + L"  " + device.ModelNumber() +
                    L"  bootloader " + device.BootloaderVersion() + L"  software " +
                    device.ApplicationSoftwareVersion() + L"  hardware " + device.HardwareVersion());
}

int List(const Request& request, std::ostream& out, std::ostream& err) {
  std::vector<ListedDevice> devices = VtListDevices();
  std::vector<std::string> objects;
  for (ListedDevice& listed : devices) {
    if (listed.Device) {
      if (request.json) objects.push_back(json::Object(DeviceFields(*listed.Device)));
      else out << DeviceLine(*listed.Device) << "\n";
      listed.Device->ClosePort();
    } else {
      std::string reason = PortProblemText(listed.Problem);
      if (request.json)
        objects.push_back(json::Object({{"serial", listed.SerialNumber}, {"port", listed.PortName},
                                        {"error", text::WidenAscii(reason)}}));
      else out << text::ToUtf8(listed.SerialNumber + L"  " + listed.PortName) << "  unavailable: " << reason << "\n";
    }
  }
  if (request.json) out << json::ObjectWithArray(Document({}), "devices", objects) << "\n";
  if (devices.empty()) {
    err << "prylctl: no PRYL found\n";
    return NoDevice;
  }
  return Success;
}

void PrintDevice(const Request& request, const TVtPRYL& device, std::ostream& out) {
  if (request.json) out << json::Object(Document(DeviceFields(device))) << "\n";
  else out << DeviceLine(device) << "\n";
}

std::wstring FilterOf(const Request& request) { return request.serial ? *request.serial : std::wstring(AnySerialNumber); }

// Why the last discovery could not use the port it found listed, as " (port: reason)"; empty when
// it found no port or the device on it did not identify.
std::string PortProblemSuffix() {
  if (DiscoveryPortProblem.PortName.empty() ||
      (DiscoveryPortProblem.Failure == serial::OpenFailure::None && !DiscoveryPortProblem.WrongLineSettings))
    return {};
  return " (" + text::ToUtf8(DiscoveryPortProblem.PortName) + ": " + PortProblemText(DiscoveryPortProblem) + ")";
}

// The PRYL on the port that the user named, checked as discovery checks the ports it finds, and
// against --serial; empty with the reason in why.
std::unique_ptr<TVtPRYL> OnPort(const Request& request, DiscoveryPace pace, std::string& why) {
  const std::string& named = *request.device;
  serial::OpenFailure failure = serial::OpenFailure::None;
  std::wstring port = serial::PortNameOf(named, failure);
  if (port.empty()) {
    why = named + (failure == serial::OpenFailure::NotFound ? " does not exist" : " is not a serial port");
    return nullptr;
  }
  // A link's message says which port it led to.
  std::string name = text::ToUtf8(port);
  std::string shown = named == name || named.ends_with("/" + name) ? named : named + " (" + name + ")";
  std::vector<ListedPort> ports = VtListPorts();
  auto listed = std::find_if(ports.begin(), ports.end(), [&](const ListedPort& p) { return p.PortName == port; });
  if (listed == ports.end()) {
    why = shown + " is not a PRYL: no USB serial device with the PRYL's vendor and product IDs (7a3e, 4c19) is on it";
    return nullptr;
  }
  if (request.serial && listed->SerialNumber != *request.serial) {
    why = shown + " is the PRYL with serial number " + text::ToUtf8(listed->SerialNumber) + ", not " +
          text::ToUtf8(*request.serial);
    return nullptr;
  }
  std::unique_ptr<TVtPRYL> device = VtDiscoverListedDevice(*listed, pace);
  if (!device) why = shown + ": " + PortProblemText(DiscoveryPortProblem);
  return device;
}

// The PRYL that the request names by port or serial number, or the first one found; empty with
// the reason in why.
std::unique_ptr<TVtPRYL> Find(const Request& request, DiscoveryPace pace, std::string& why) {
  if (request.device) return OnPort(request, pace, why);
  std::unique_ptr<TVtPRYL> device = VtDiscoverDevice(FilterOf(request), pace);
  if (!device) {
    why = "no PRYL found";
    if (request.serial) why += " with serial number " + text::ToUtf8(*request.serial);
    why += PortProblemSuffix();
  }
  return device;
}

// A command that switches refuses to guess which of several PRYLs a script meant; nothing is sent.
std::optional<std::string> Unchosen(const Request& request) {
  if (request.serial || request.device || request.command == "info")
    return std::nullopt;
  std::vector<ListedPort> ports = VtListPorts();
  if (ports.size() < 2) return std::nullopt;
  std::string listing;
  for (const ListedPort& port : ports)
    listing += (listing.empty() ? "" : ", ") + text::ToUtf8(port.SerialNumber) + " on " + text::ToUtf8(port.PortName);
  return std::to_string(ports.size()) + " PRYLs are connected (" + listing +
         "); choose one with --serial SERIAL or --device PORT";
}

// Looks for the PRYL, then again at each announcement of a port and at least once a second, until
// it identifies or the time is up. Each look is a quick discovery, so a silent PRYL holds it for
// a fraction of a second.
int Wait(const Request& request, std::ostream& out, std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  int seconds = request.timeout.value_or(DefaultWaitSeconds);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  // Listening starts before the first look, so that a PRYL arriving in between is not missed.
  port_events::Monitor monitor;
  std::optional<std::string> unreadable;
  std::string why, problem;
  for (;;) {
    monitor.Take();
    std::unique_ptr<TVtPRYL> device;
    // A list being rewritten as devices come and go is read again at the next look.
    try {
      device = Find(request, DiscoveryPace::Quick, why);
      unreadable.reset();
      problem = request.device ? " (" + why + ")" : PortProblemSuffix();
    } catch (const registry::StoreError& error) {
      unreadable = error.what();
    }
    if (device) {
      PrintDevice(request, *device, out);
      device->ClosePort();
      return Success;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    monitor.Wait(static_cast<int>(std::min<long long>(left, port_events::PollIntervalMs)));
  }
  err << "prylctl: no PRYL";
  if (request.serial) err << " with serial number " << text::ToUtf8(*request.serial);
  if (request.device) err << " on " << *request.device;
  err << " appeared within " << seconds << " s" << problem;
  if (unreadable) err << " (the list of USB serial devices could not be read: " << *unreadable << ")";
  err << "\n";
  return NoDevice;
}

// One command that switches, sent to the device: the device's result, how the command ended, the
// status box's line for it, and the exit code that says so.
struct Step {
  std::int32_t result;
  CommandOutcome outcome;
  std::wstring line;
  int code;
};

Step Switch(TVtPRYL& device, bool disabling, int channel) {
  std::int32_t result = disabling ? device.DisableAllChannels()
                                  : device.ChangeMuxAddress(static_cast<std::uint8_t>(channel - 1));
  CommandOutcome outcome = device.LastOutcome();
  int code = outcome == CommandOutcome::Replied ? (result == 0 ? Success : DeviceStatus) : TransportFailure;
  return {result, outcome, StatusLine(result, outcome, disabling), code};
}

// select, off, or cycle's off, the delay and select; cycle stops at a step that fails. Each step's
// line goes to standard output when it succeeded and to standard error when it failed; with
// --json one object tells of the last step.
int SwitchChannels(const Request& request, TVtPRYL& device, std::ostream& out, std::ostream& err) {
  const bool cycling = request.command == "cycle";
  const bool disabling = request.command == "off";
  Step step = Switch(device, disabling || cycling, request.channel);
  bool last_off = disabling || cycling;
  auto tell = [&] {
    if (!request.json && step.code == Success) out << text::ToUtf8(step.line) << "\n";
    if (step.code != Success) err << "prylctl: " << text::ToUtf8(step.line) << "\n";
  };
  if (cycling && step.code == Success) {
    tell();
    Delay(request.delay.value_or(DefaultDelayMs));
    step = Switch(device, false, request.channel);
    last_off = false;
  }
  if (request.json) {
    std::vector<json::Field> fields{{"serial", device.SerialNumber()}, {"command", text::WidenAscii(request.command)}};
    if (!disabling) fields.push_back({"channel", static_cast<long long>(request.channel)});
    if (cycling) fields.push_back({"step", std::wstring(last_off ? L"off" : L"select")});
    fields.push_back({"ok", step.code == Success});
    if (step.outcome == CommandOutcome::Replied) fields.push_back({"status", static_cast<long long>(step.result)});
    fields.push_back({"message", step.line});
    out << json::Object(Document(fields)) << "\n";
  }
  tell();
  return step.code;
}

int OnDevice(const Request& request, std::ostream& out, std::ostream& err) {
  if (auto unchosen = Unchosen(request)) {
    err << "prylctl: " << *unchosen << "\n";
    return UsageError;
  }
  std::string why;
  std::unique_ptr<TVtPRYL> device = Find(request, DiscoveryPace::Full, why);
  if (!device) {
    err << "prylctl: " << why << "\n";
    return NoDevice;
  }
  int code = Success;
  if (request.command == "info") PrintDevice(request, *device, out);
  else code = SwitchChannels(request, *device, out, err);
  device->ClosePort();
  return code;
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << Usage;
      return Success;
    }
    if (arg == "--version") {
      out << "prylctl " << Version << "\n";
      return Success;
    }
  }
  Request request;
  if (auto problem = Parse(args, request)) {
    err << "prylctl: " << *problem << "\n" << "Try 'prylctl --help'.\n";
    return UsageError;
  }
  try {
    if (request.command == "list") return List(request, out, err);
    if (request.command == "wait") return Wait(request, out, err);
    return OnDevice(request, out, err);
  } catch (const registry::StoreError& error) {
    err << "prylctl: the list of USB serial devices could not be read: " << error.what() << "\n";
    return NoDevice;
  }
}

}  // namespace prylctl
