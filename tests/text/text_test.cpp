// The conversions between the program's wide texts and UTF-8. The Windows build runs the same
// table, where a character past U+FFFF is a surrogate pair.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

struct Pair {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

// GoogleTest finds this by the argument's type; without it a failing row would be printed as the
// bytes of the struct.
void PrintTo(const Pair& row, std::ostream* out) { *out << row.name; }

class BothWays : public ::testing::TestWithParam<Pair> {};

TEST_P(BothWays, ConvertIntoEachOther) {
  EXPECT_EQ(text::FromUtf8(GetParam().utf8), GetParam().wide);
  EXPECT_EQ(text::ToUtf8(GetParam().wide), GetParam().utf8);
}

// The row Edges takes the code points where the encoded length changes: U+007F is the last of one
// byte, U+0080 and U+07FF bound two bytes, U+0800 and U+FFFF bound three, and U+10FFFF is the last
// of all.
INSTANTIATE_TEST_SUITE_P(
    Texts, BothWays,
    ::testing::Values(Pair{"Empty", "", L""}, Pair{"Ascii", "COM7 \\\\.\\", L"COM7 \\\\.\\"},
                      Pair{"TwoBytes", "Zugriff verweigert: \xC3\xA4", L"Zugriff verweigert: \u00e4"},
                      Pair{"ThreeBytes", "\xE2\x82\xAC 5", L"\u20ac 5"},
                      Pair{"FourBytes", "plug \xF0\x9F\x94\x8C", L"plug \U0001F50C"},
                      Pair{"Edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                           L"\x7f" L"\x80" L"\u07ff\u0800\uffff\U0010FFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rows, one way only: malformed UTF-8 has no wide text that converts back to it.
class MalformedUtf8 : public ::testing::TestWithParam<Pair> {};

TEST_P(MalformedUtf8, BecomesReplacementCharacters) { EXPECT_EQ(text::FromUtf8(GetParam().utf8), GetParam().wide); }

// The rows expect one U+FFFD for each bad byte, not one for each broken sequence: E2 82 cut at the
// end gives two, and the encoded surrogate ED A0 80 gives three. Valid neighbours survive, as the
// z after C3 does. That z also ends the hex escape before it; a letter from a to f would be read
// as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedUtf8,
    ::testing::Values(Pair{"LoneContinuation", "a\x80z", L"a\ufffdz"},
                      Pair{"CutAtTheEnd", "a\xE2\x82", L"a\ufffd\ufffd"},
                      Pair{"CutBeforeAscii", "\xC3z", L"\ufffdz"},
                      Pair{"Overlong", "\xC0\xAF", L"\ufffd\ufffd"},
                      Pair{"EncodedSurrogate", "\xED\xA0\x80", L"\ufffd\ufffd\ufffd"},
                      Pair{"PastTheLastCodePoint", "\xF4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},
                      Pair{"Latin1Byte", "\xE4", L"\ufffd"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToUtf8, ALoneSurrogateBecomesTheReplacementCharacter) {
  for (wchar_t surrogate : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)}) {
    EXPECT_EQ(text::ToUtf8(std::wstring{L'a', surrogate, L'z'}), "a\xEF\xBF\xBDz");
    EXPECT_EQ(text::ToUtf8(std::wstring{L'a', surrogate}), "a\xEF\xBF\xBD");
  }
}

TEST(WidenAscii, TakesEachByteAsOneCharacter) {
  EXPECT_EQ(text::WidenAscii("pts/3"), L"pts/3");
  // The length is given because a construction from the pointer alone would stop at the zero byte
  // and test only the a.
  EXPECT_EQ(text::WidenAscii(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(AsciiUpper, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(text::AsciiUpper(L"usb\\vid_7a3e&Pid_4c19\\pryl-1 \u00e4z"), L"USB\\VID_7A3E&PID_4C19\\PRYL-1 \u00e4Z");
}

}  // namespace
