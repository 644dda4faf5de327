// Request building and reply decoding.
#include <gtest/gtest.h>

#include <vector>

#include "device_link/VtPRYL.h"

namespace {

// n counts data bytes only, so three more cover the command byte, the zero and the length: n = 1
// yields four bytes such as {9, 0, 1, 5}.
std::vector<std::uint8_t> Sent(const Buffer128& request, std::uint32_t n) {
  return {request.bytes.begin(), request.bytes.begin() + n + 3};
}

// Copying does no bounds check, so the list must fit the buffer. How many bytes count as received
// is passed to the decoders separately.
Buffer128 ReplyBuffer(std::initializer_list<std::uint8_t> bytes) {
  Buffer128 reply;
  std::ranges::copy(bytes, reply.bytes.begin());
  return reply;
}

TEST(Requests, AreCommandZeroLengthAndData) {
  struct Row {
    std::uint8_t command;
    std::initializer_list<std::uint8_t> data;
    std::vector<std::uint8_t> wire;
  };
  for (const Row& row : {Row{CommSetMUXAddress, {5}, {9, 0, 1, 5}},
                         Row{CommSetMUXAddress, {7}, {9, 0, 1, 7}},
                         Row{CommSetDeviceDefaultState, {}, {6, 0, 0}},
                         Row{CommGetSerialNumber, {}, {11, 0, 0}}}) {
    Buffer128 request;
    std::uint32_t n = BuildRequest(request, row.command, row.data);
    EXPECT_EQ(Sent(request, n), row.wire) << "command " << int(row.command);
  }
}

// Both requests share one buffer on purpose: the first leaves 1 in the length byte, which the
// query has to overwrite with 0.
TEST(Requests, AQueryAfterAChannelCommandSendsNoStaleLength) {
  Buffer128 request;
  BuildRequest(request, CommSetMUXAddress, {3});
  std::uint32_t n = BuildRequest(request, CommGetModelNumber);
  EXPECT_EQ(Sent(request, n), (std::vector<std::uint8_t>{2, 0, 0}));
}

TEST(Replies, DecodeStatusAndText) {
  struct Row {
    const char* name;
    Buffer128 reply;
    std::uint32_t received;
    std::optional<std::uint8_t> status;
    std::wstring text;
  };
  Buffer128 long_length = ReplyBuffer({1, 0, 200});
  // The fill also overwrites the status, hence the expected 'x'. Only the length is put back: it
  // claims 200, but 128 received bytes less 3 of header leave 125 characters.
  long_length.bytes.fill('x');
  long_length[NumDataBytesOffset] = 200;
  const Row rows[] = {
      {"text", ReplyBuffer({1, 0, 4, 'T', 'e', 's', 't'}), 7, 0, L"Test"},
      {"empty text", ReplyBuffer({1, 0, 0, 'x', 'y'}), 5, 0, L""},
      {"status", ReplyBuffer({9, 2, 0}), 3, 2, L""},
      {"latin-1 byte", ReplyBuffer({1, 0, 1, 0xE9}), 4, 0, L"\u00e9"},
      {"length past the bytes received", ReplyBuffer({1, 0, 9, 'a', 'b'}), 5, 0, L"ab"},
      {"length past the buffer", long_length, 128, 'x', std::wstring(125, L'x')},
      {"only the command byte", ReplyBuffer({1, 0, 4, 'T'}), 1, std::nullopt, L""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReplyStatus(row.reply, row.received), row.status) << row.name;
    EXPECT_EQ(ReplyText(row.reply, row.received), row.text) << row.name;
  }
}

TEST(Replies, AShortReplyShowsNoneOfTheLongerOneBefore) {
  Buffer128 rx = ReplyBuffer({2, 0, 8, 'P', 'R', 'X', '-', '6', '1', '2', '0'});
  // Only five bytes are replaced, so "X-6120" still follows "Ve" and the length still says 8. The
  // received count alone keeps the old tail out.
  std::ranges::copy(std::initializer_list<std::uint8_t>{1, 0, 8, 'V', 'e'}, rx.bytes.begin());
  EXPECT_EQ(ReplyText(rx, 5), L"Ve");
}

// Presence depends on the received count: four bytes include the version despite length 0, three
// do not despite length 1.
TEST(Replies, VersionByteIsTheFirstDataByteWhateverTheLength) {
  EXPECT_EQ(ReplyVersionByte(ReplyBuffer({3, 0, 0, 0x21}), 4), 0x21);
  EXPECT_EQ(ReplyVersionByte(ReplyBuffer({3, 0, 1, 0x21}), 3), std::nullopt);
}

TEST(Versions, ShowBothHalvesInDecimal) {
  struct Row {
    std::uint8_t data;
    const wchar_t* text;
  };
  for (const Row& row : {Row{0x12, L"1.2"}, Row{0x00, L"0.0"}, Row{0x1A, L"1.10"}, Row{0xFF, L"15.15"},
                         Row{0x21, L"2.1"}}) {
    // Starting from "old" shows that the text is replaced, not appended to.
    std::wstring text = L"old";
    ConvertBCDToString(row.data, text);
    EXPECT_EQ(text, row.text) << int(row.data);
  }
}

}  // namespace
