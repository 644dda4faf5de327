#pragma once
// A PRYL on a pseudo-terminal: answers requests as the device would, logs every request it
// receives, and misbehaves on request (faults are switches that can change while it runs).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
  std::string identity = "Velthar Tech";
  std::string model = "PRX-6120";
  std::string serial = "PRYL000000001";
  std::uint8_t bootloader_version = 0x12;
  std::uint8_t software_version = 0x20;
  std::uint8_t hardware_version = 0x10;
  // Line settings of the port. A pseudo-terminal always keeps 8 data bits and no parity, so
  // other values make the constructor throw.
  std::uint32_t baud = 115200;
  std::uint8_t data_bits = 8;
  bool parity = false;  // even parity when set
  // A terminal to serve instead of a new pseudo-terminal, such as a USB gadget's /dev/ttyGS0.
  // It is put in raw mode and opened again whenever it hangs up (the host side went away); the
  // simulator cannot pull that plug itself, so the hang-up faults are refused with it.
  std::string tty{};
  // Called on the simulator's thread with each request as it arrives, before it is answered.
  std::function<void(const std::vector<std::uint8_t>&)> on_request{};
};

// Faults, all off by default. Requests are counted from the moment the faults were set.
struct Faults {
  std::map<std::uint8_t, std::uint8_t> status{};  // command -> status byte to answer with
  std::optional<std::uint32_t> silent_after{};    // answer only the first K requests
  std::optional<std::uint8_t> silent_command{};   // never answer this command
  std::optional<std::uint32_t> split_gap_ms{};    // send each reply in two parts, this far apart
  std::optional<std::uint32_t> short_reply{};     // cut every reply to this many bytes
  bool garbage = false;                           // answer with bytes that are no reply
  std::optional<std::uint8_t> length_byte{};      // claim this length byte in every reply
  std::uint32_t delay_ms = 0;                     // wait before answering
  std::optional<std::uint32_t> hang_up_after{};   // unplug after answering K requests (0: now)
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops answering and closes the pseudo-terminal
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The slave's path, such as /dev/pts/3.
  const std::string& PortPath() const;
  // The port's name as the device list reports it (the path below /dev, such as pts/3), so that
  // "\\.\" + PortName() opens it through the serial port backend.
  std::string PortName() const;
  void SetFaults(Faults faults);
  // Every request received so far, as the bytes on the wire.
  std::vector<std::vector<std::uint8_t>> Requests() const;
  void ClearRequests();
  // Waits until n requests have arrived or timeout_ms passed; returns whether they did.
  bool WaitForRequests(std::size_t n, std::uint32_t timeout_ms) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sim
