// pryl-sim: a PRYL on a pseudo-terminal for programs that cannot link the simulator (the Windows
// build under Wine, the demo). Prints the port's path, then answers until SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simulator/descriptor.h"
#include "simulator/pryl_simulator.h"

namespace {

using Words = std::vector<std::string>;

// Turns command line words into simulator options and an initial set of faults, runs one simulator
// with them, and then changes its faults from lines read on a FIFO. A single table of fault
// switches drives the option parser, the control lines and the help text, so a new entry there
// reaches all three. Serve owns everything that lives as long as the run and waits in one poll
// loop for a stop signal or control input. UsageError separates bad input from system failures:
// main turns it into exit code 2, while the control loop reports it and carries on.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads into 64 bits first, so that 256 for a byte is compared with max and refused instead of
// wrapping to 0. The end check refuses trailing text: "20ms" stops at the m. Since the target is
// unsigned, from_chars also refuses a minus sign.
template <class Number>
Number Parse(const std::string& word, Number max = std::numeric_limits<Number>::max()) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size() || word.empty() || value > max)
    throw UsageError("not a number from 0 to " + std::to_string(max) + ": \"" + word + "\"");
  return static_cast<Number>(value);
}

std::uint8_t Byte(const std::string& word) { return Parse<std::uint8_t>(word); }
std::uint32_t Count(const std::string& word) { return Parse<std::uint32_t>(word); }

// One fault switch: the same words work as a command line option (--split 20) and as a line on
// the control FIFO (split 20).
struct FaultSwitch {
  std::string_view name;
  // Placeholder words separated by spaces. They are shown in the help and also counted to learn
  // how many values the switch takes, so "C S" means two and an empty text none.
  std::string_view arguments;
  std::string_view help;
  // Gets only the values, without the switch's name, and indexes them unchecked. Callers must
  // compare their number with ArgumentCount first.
  std::function<void(sim::Faults&, const Words&)> apply;
};

const std::vector<FaultSwitch>& FaultSwitches() {
  // Built once, on first use, and kept until the program ends, so the pointers FindSwitch returns
  // stay valid.
  static const std::vector<FaultSwitch> switches{
      {"status", "C S", "answer command C with status S",
       [](sim::Faults& f, const Words& w) { f.status[Byte(w[0])] = Byte(w[1]); }},
      {"silent-after", "K", "answer only the next K requests",
       [](sim::Faults& f, const Words& w) { f.silent_after = Count(w[0]); }},
      {"silent-command", "C", "never answer command C",
       [](sim::Faults& f, const Words& w) { f.silent_command = Byte(w[0]); }},
      {"split", "MS", "send each reply in two parts, MS milliseconds apart",
       [](sim::Faults& f, const Words& w) { f.split_gap_ms = Count(w[0]); }},
      {"short", "N", "cut every reply to N bytes",
       [](sim::Faults& f, const Words& w) { f.short_reply = Count(w[0]); }},
      {"garbage", "", "answer with bytes that are no reply",
       [](sim::Faults& f, const Words&) { f.garbage = true; }},
      {"length", "N", "claim the length byte N in every reply",
       [](sim::Faults& f, const Words& w) { f.length_byte = Byte(w[0]); }},
      {"delay", "MS", "wait MS milliseconds before answering",
       [](sim::Faults& f, const Words& w) { f.delay_ms = Count(w[0]); }},
      {"hang-up-after", "K", "unplug after answering the next K requests",
       [](sim::Faults& f, const Words& w) { f.hang_up_after = Count(w[0]); }},
      {"hang-up", "", "unplug now", [](sim::Faults& f, const Words&) { f.hang_up_after = 0; }},
      {"reset", "", "switch every fault off", [](sim::Faults& f, const Words&) { f = {}; }},
  };
  return switches;
}

std::size_t ArgumentCount(const FaultSwitch& fault) {
  std::istringstream words{std::string(fault.arguments)};
  std::size_t count = 0;
  for (std::string word; words >> word;) ++count;
  return count;
}

// Expects the bare name without dashes and returns null when nothing matches; names must match in
// full, so "hang-up" does not find "hang-up-after".
const FaultSwitch* FindSwitch(std::string_view name) {
  for (const auto& fault : FaultSwitches())
    if (fault.name == name) return &fault;
  return nullptr;
}

// Applies one control line such as "status 9 1"; throws UsageError for a line it cannot read.
void ApplyControlLine(const std::string& line, sim::Faults& faults) {
  std::istringstream in(line);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  // A blank line is no error and leaves the faults as they are.
  if (words.empty()) return;
  const FaultSwitch* fault = FindSwitch(words[0]);
  if (!fault) throw UsageError("unknown fault \"" + words[0] + "\"");
  Words arguments(words.begin() + 1, words.end());
  if (arguments.size() != ArgumentCount(*fault))
    throw UsageError("\"" + words[0] + "\" takes " + std::to_string(ArgumentCount(*fault)) + " argument(s)");
  // Works on a copy because apply can throw on a bad number; the caller's faults then stay
  // untouched.
  sim::Faults changed = faults;
  fault->apply(changed, arguments);
  faults = std::move(changed);
}

void PrintHelp(std::ostream& out) {
  out << "Usage: pryl-sim [options]\n"
         "A PRYL on a pseudo-terminal. Prints the port's path as its first line, then answers\n"
         "requests until SIGTERM or SIGINT.\n\n"
         "Device:\n"
         "  --serial S            serial number text (default PRYL000000001)\n"
         "  --identity T          identity text (default \"Velthar Tech\")\n"
         "  --model T             model text (default PRX-6120)\n"
         "  --versions BL,SW,HW   bootloader, software and hardware version bytes (default 0x12,0x20,0x10)\n"
         "  --baud N              line speed of the port (default 115200; always 8 data bits,\n"
         "                        no parity)\n"
         "  --tty PATH            serve this terminal (such as a USB gadget's /dev/ttyGS0)\n"
         "                        instead of a new pseudo-terminal\n\n"
         "Running:\n"
         "  --log FILE            append each request as a line of decimal bytes; a control line\n"
         "                        once applied is appended as \"# <line>\"\n"
         "  --control FIFO        create FIFO and read fault lines from it while running, such as\n"
         "                        \"status 9 1\" or \"reset\" (the faults below, without --)\n"
         "  --link PATH           make PATH a symbolic link to the port while running\n"
         "  --help                show this text\n\n"
         "Faults (counted from when they were set):\n";
  for (const auto& fault : FaultSwitches()) {
    std::string left = "  --";
    left += fault.name;
    if (!fault.arguments.empty()) {
      left += ' ';
      left += fault.arguments;
    }
    // Pads to column 24 so the help texts line up: "  --split MS" has 12 characters and gets 12
    // spaces. A left part of 24 or more would still get one space.
    left.resize(std::max<std::size_t>(left.size() + 1, 24), ' ');
    out << left << fault.help << "\n";
  }
}

// Unlike Parse, accepts hexadecimal after 0x: "0x12" gives 18 and "12" gives 12. A bare "0x"
// leaves no digits and is refused, as is "0x100", which is 256.
std::uint8_t VersionByte(const std::string& word) {
  std::uint64_t value = 0;
  std::string_view text = word;
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > 255)
    throw UsageError("not a version byte: \"" + word + "\"");
  return static_cast<std::uint8_t>(value);
}

struct Settings {
  sim::Options options;
  sim::Faults faults;
  std::string log;
  std::string control;
  std::string link;
  bool help = false;
};

// Reads options from left to right, so a repeated option takes its last value and --reset drops
// the faults given before it. Throws UsageError at the first word it cannot place, even after
// --help.
Settings ParseArguments(int argc, char** argv) {
  Settings settings;
  Words args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Takes the next word whatever it looks like and moves i onto it, so that the loop's own step
    // then goes past it.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
      return args[++i];
    };
    if (option == "--help" || option == "-h") {
      settings.help = true;
    } else if (option == "--serial") {
      settings.options.serial = value();
    } else if (option == "--identity") {
      settings.options.identity = value();
    } else if (option == "--model") {
      settings.options.model = value();
    } else if (option == "--versions") {
      std::istringstream in(value());
      Words parts;
      for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
      // An empty part still counts here: "1,,3" has three parts and fails later in VersionByte.
      if (parts.size() != 3) throw UsageError("--versions takes BL,SW,HW");
      settings.options.bootloader_version = VersionByte(parts[0]);
      settings.options.software_version = VersionByte(parts[1]);
      settings.options.hardware_version = VersionByte(parts[2]);
    } else if (option == "--baud") {
      settings.options.baud = Count(value());
    } else if (option == "--log") {
      settings.log = value();
    } else if (option == "--control") {
      settings.control = value();
    } else if (option == "--tty") {
      settings.options.tty = value();
    } else if (option == "--link") {
      settings.link = value();
    } else if (const FaultSwitch* fault = option.starts_with("--") ? FindSwitch(option.substr(2)) : nullptr) {
      std::size_t count = ArgumentCount(*fault);
      // For "--status 9 1" alone, i is 0 and count is 2, and 2 is below the size of 3, so both
      // values exist. With one value missing, the size is 2 and the option is refused before the
      // iterators below could pass the end.
      if (i + count >= args.size())
        throw UsageError(option + " takes " + std::string(fault->arguments));
      Words arguments(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      args.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
      fault->apply(settings.faults, arguments);
      i += count;
    } else {
      throw UsageError("unknown option \"" + option + "\" (see --help)");
    }
  }
  return settings;
}

// The request log; the simulator's thread and the control loop both append to it.
class RequestLog {
 public:
  // An empty path leaves the stream closed, which turns Append into a no-op. An existing file is
  // added to, not cleared.
  explicit RequestLog(const std::string& path) {
    if (path.empty()) return;
    out_.open(path, std::ios::app);
    if (!out_) throw std::runtime_error("cannot open log file " + path);
  }
  void Append(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    out_ << line << '\n';
    // Flushed line by line so that another process can follow the log during the run.
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// Bytes 9 and 1 become "9 1"; no bytes give an empty line.
std::string Decimal(const std::vector<std::uint8_t>& bytes) {
  std::string line;
  for (auto b : bytes) {
    if (!line.empty()) line += ' ';
    line += std::to_string(b);
  }
  return line;
}

// A file that exists while the simulator runs (the link, the FIFO) and goes when it ends.
class OwnedPath {
 public:
  OwnedPath() = default;
  explicit OwnedPath(std::string path) : path_(std::move(path)) {}
  ~OwnedPath() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  OwnedPath(const OwnedPath&) = delete;
  OwnedPath& operator=(const OwnedPath&) = delete;
  // The source must end up empty, or both objects would unlink the same path.
  OwnedPath(OwnedPath&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  OwnedPath& operator=(OwnedPath&& other) noexcept {
    // After the swap the old path belongs to other, whose destructor removes it.
    std::swap(path_, other.path_);
    return *this;
  }

 private:
  std::string path_;
};

using Fd = sim::Descriptor;

// Reads errno, so call it directly after the call that failed.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

OwnedPath MakeLink(const std::string& link, const std::string& target) {
  struct stat existing {};
  // lstat looks at the link itself, so a dangling link left by an earlier run is found and
  // replaced. Anything else at that path is kept and stops the start.
  if (::lstat(link.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) throw std::runtime_error(link + " exists and is no link");
    ::unlink(link.c_str());
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) throw SystemError("cannot link " + link);
  return OwnedPath(link);
}

OwnedPath MakeFifo(const std::string& path) {
  // mkfifo fails if the path exists, so a file that was already there is never taken over or
  // removed at exit. The mode lets only the owner read and write.
  if (::mkfifo(path.c_str(), 0600) != 0) throw SystemError("cannot create FIFO " + path);
  return OwnedPath(path);
}

int Serve(const Settings& settings) {
  // Block the stop signals before the simulator's thread starts, so it inherits the mask and
  // the signals arrive only through the signalfd below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Fd signals(::signalfd(-1, &stop, SFD_CLOEXEC));
  if (signals.get() < 0) throw SystemError("signalfd");

  // Declared before the simulator, whose callback refers to it: locals end in reverse order, so
  // the log outlives the simulator.
  RequestLog log(settings.log);
  sim::Options options = settings.options;
  if (!settings.log.empty()) options.on_request = [&log](const std::vector<std::uint8_t>& r) { log.Append(Decimal(r)); };
  sim::Simulator simulator(options);
  sim::Faults faults = settings.faults;
  simulator.SetFaults(faults);

  OwnedPath link = settings.link.empty() ? OwnedPath() : MakeLink(settings.link, simulator.PortPath());
  OwnedPath fifo = settings.control.empty() ? OwnedPath() : MakeFifo(settings.control);
  // Opened for reading and writing, so that writers coming and going never give end of file.
  Fd control(settings.control.empty() ? -1 : ::open(settings.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!settings.control.empty() && control.get() < 0) throw SystemError("cannot open FIFO " + settings.control);

  // Printed only once the faults, link and FIFO are in place, so a program that waits for this
  // line can use them at once. endl flushes, which matters when the output is a pipe.
  std::cout << simulator.PortPath() << std::endl;

  // Holds an unfinished line between reads. After "split 20\nres" arrives, "split 20" is applied
  // and "res" waits for its rest.
  std::string partial;
  std::array<char, 1024> chunk{};
  for (;;) {
    // Without a FIFO the second descriptor is -1, which poll ignores, leaving its revents at 0.
    std::array<pollfd, 2> fds{{{signals.get(), POLLIN, 0}, {control.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw SystemError("poll");
    }
    // Leaving the loop is the normal end: the destructors then close and remove the FIFO and
    // remove the link.
    if (fds[0].revents & POLLIN) break;
    if (!(fds[1].revents & POLLIN)) continue;
    ssize_t n = ::read(control.get(), chunk.data(), chunk.size());
    if (n <= 0) continue;
    partial.append(chunk.data(), static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      try {
        // faults changes only after SetFaults has returned, so a refused line leaves the copy kept
        // here in step with the simulator, and later lines build on it.
        sim::Faults changed = faults;
        ApplyControlLine(line, changed);
        simulator.SetFaults(changed);
        faults = std::move(changed);
        if (!line.empty()) log.Append("# " + line);
      } catch (const std::exception& e) {
        std::cerr << "pryl-sim: control: " << e.what() << "\n";
      }
    }
  }
  return 0;
}

}  // namespace

// UsageError derives from runtime_error, so its handler must come first, or bad usage would exit
// with 1 instead of 2. A stop by signal exits with 0.
int main(int argc, char** argv) {
  try {
    Settings settings = ParseArguments(argc, argv);
    if (settings.help) {
      PrintHelp(std::cout);
      return 0;
    }
    return Serve(settings);
  } catch (const UsageError& e) {
    std::cerr << "pryl-sim: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "pryl-sim: " << e.what() << "\n";
    return 1;
  }
}
