// Reply decoding over any buffer contents, any length byte and any count of received bytes,
// checked against the packet layout: no field is read from bytes the reply did not deliver or
// from outside the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check.h"
#include "device_link/VtPRYL.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input({data, size});
  std::uint32_t received = input.Word();
  Buffer128 reply;
  for (std::uint8_t& byte : reply.bytes) byte = input.Byte();

  std::size_t delivered = std::min<std::size_t>(received, Buffer128::Size);

  auto status = ReplyStatus(reply, received);
  fuzz::Check(status.has_value() == (delivered >= ErrorCodeOffset), "status present iff delivered");
  fuzz::Check(!status || *status == reply.bytes[ErrorCodeOffset - 1], "status is byte 2");

  auto version = ReplyVersionByte(reply, received);
  fuzz::Check(version.has_value() == (delivered >= DataStartOffset), "version present iff delivered");
  fuzz::Check(!version || *version == reply.bytes[DataStartOffset - 1], "version is byte 4");

  std::wstring text = ReplyText(reply, received);
  std::size_t length = reply.bytes[NumDataBytesOffset - 1];
  std::size_t available = delivered > DataStartOffset - 1 ? delivered - (DataStartOffset - 1) : 0;
  fuzz::Check(text.size() == (delivered >= NumDataBytesOffset ? std::min(length, available) : 0),
              "text ends at the length byte or at the last delivered byte");
  for (std::size_t i = 0; i < text.size(); ++i)
    fuzz::Check(text[i] == static_cast<wchar_t>(reply.bytes[DataStartOffset - 1 + i]), "text bytes map one to one");

  for (std::uint8_t byte : std::span(reply.bytes).first(std::min<std::size_t>(size, 8))) {
    std::wstring bcd = L"left over";
    ConvertBCDToString(byte, bcd);
    // Read back: two decimal numbers of 0 to 15 around one dot, the byte's high and low halves.
    std::size_t dot = bcd.find(L'.');
    fuzz::Check(dot != std::wstring::npos && dot > 0 && dot + 1 < bcd.size() && dot <= 2 && bcd.size() - dot - 1 <= 2,
                "BCD text is two numbers around a dot");
    unsigned high = 0, low = 0;
    for (std::size_t i = 0; i < bcd.size(); ++i) {
      if (i == dot) continue;
      fuzz::Check(bcd[i] >= L'0' && bcd[i] <= L'9', "BCD text holds decimal digits");
      unsigned& half = i < dot ? high : low;
      half = half * 10 + static_cast<unsigned>(bcd[i] - L'0');
    }
    fuzz::Check(high < 16 && low < 16 && high * 16 + low == byte, "BCD text reads back as the byte");
  }
  return 0;
}
