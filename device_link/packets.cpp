/*
 * Turns a command into request bytes, and reply bytes into a status, text or version. Nothing here
 * touches the port or keeps state: the exchange sends what was built, and the count it received
 * bounds what may be decoded.
 */
#include <algorithm>

#include "device_link/VtPRYL.h"

std::uint32_t BuildRequest(Buffer128& request, std::uint8_t command,
                           std::initializer_list<std::uint8_t> data) {
  request[CommandOffset] = command;
  request[NumDataBytesOffset] = static_cast<std::uint8_t>(data.size());
  // Position 4 is index 3, so at most 125 data bytes fit.
  std::ranges::copy(data, request.bytes.begin() + (DataStartOffset - 1));
  return static_cast<std::uint32_t>(data.size());
}

std::optional<std::uint8_t> ReplyStatus(const Buffer128& reply, std::uint32_t received) {
  if (received < ErrorCodeOffset) return std::nullopt;
  return reply[ErrorCodeOffset];
}

std::wstring ReplyText(const Buffer128& reply, std::uint32_t received) {
  if (received < NumDataBytesOffset) return {};
  // The text ends where the length byte says, or earlier where this reply or the buffer ends.
  std::size_t end = DataStartOffset - 1 + reply[NumDataBytesOffset];
  // Length byte 12 gives end 15, twelve characters; if only 10 bytes arrived, end is 10 and seven
  // remain.
  end = std::min({end, static_cast<std::size_t>(received), Buffer128::Size});
  std::wstring text;
  for (std::size_t position = DataStartOffset; position <= end; ++position)
    text += static_cast<wchar_t>(reply[position]);
  return text;
}

std::optional<std::uint8_t> ReplyVersionByte(const Buffer128& reply, std::uint32_t received) {
  if (received < DataStartOffset) return std::nullopt;
  return reply[DataStartOffset];
}

void ConvertBCDToString(std::uint8_t data, std::wstring& return_string) {
  return_string.clear();
  // High nibble first: 0x12 becomes "1.2".
  return_string += std::to_wstring(data >> 4) + L".";
  return_string += std::to_wstring(data & 0x0F);
}
