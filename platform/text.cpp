/*
 * Conversions go through single code points. FromUtf8 takes each from Decode and hands it to
 * AppendWide; ToUtf8 joins surrogate pairs itself and hands the result to AppendUtf8. The two
 * append helpers check nothing, so their callers substitute Replacement first. Malformed text is
 * thus replaced, not reported.
 */
#include "platform/text.h"

#include <cstdint>

namespace text {

namespace {

constexpr char32_t Replacement = 0xFFFD;
constexpr bool WideIsUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendWide(std::wstring& out, char32_t c) {
  if (WideIsUtf16 && c > 0xFFFF) {
    // What remains fits 20 bits, ten per half: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<wchar_t>(c);
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the sequence at utf8[at], and its length; 0 when no valid sequence starts
// there (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t Decode(std::string_view utf8, std::size_t at, char32_t& c) {
  // Read before any check, so at must be less than utf8.size().
  auto byte = static_cast<std::uint8_t>(utf8[at]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  // Refuses stray continuation bytes, and truncated sequences before the loop could read past the
  // end.
  if (length == 0 || at + length > utf8.size()) return 0;
  if (length == 1) {
    c = byte;
    return 1;
  }
  // Drops the lead byte's length bits: for E2, length 3, the mask 0x0F leaves 2.
  c = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<std::uint8_t>(utf8[at + i]);
    if ((next >> 6) != 0x2) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Indexed by length; C0 80 decodes to 0, below 0x80, and is refused as overlong.
  constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < Smallest[length] || c > 0x10FFFF || IsSurrogate(c)) return 0;
  return length;
}

}  // namespace

std::wstring FromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = 0;
    std::size_t length = Decode(utf8, at, c);
    AppendWide(out, length ? c : Replacement);
    // After a failure only one byte is skipped, so valid text behind it survives: E2 82 41 gives
    // two U+FFFD, then "A".
    at += length ? length : 1;
  }
  return out;
}

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    auto c = static_cast<char32_t>(wide[at]);
    // An unpaired high half stays in c and is replaced below; the unit after it is converted on
    // its own.
    if (WideIsUtf16 && c >= 0xD800 && c <= 0xDBFF && at + 1 < wide.size()) {
      auto low = static_cast<char32_t>(wide[at + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    AppendUtf8(out, IsSurrogate(c) || c > 0x10FFFF ? Replacement : c);
  }
  return out;
}

std::wstring WidenAscii(std::string_view ascii) {
  std::wstring out;
  out.reserve(ascii.size());
  // Without the unsigned step, a byte from 0x80 up could sign-extend into a wrong character.
  for (char c : ascii) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

std::wstring AsciiUpper(std::wstring_view wide) {
  std::wstring out(wide);
  for (wchar_t& c : out)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return out;
}

std::string Shown(std::string_view bytes, std::size_t longest) {
  constexpr std::string_view HexDigits = "0123456789ABCDEF";
  std::string shown;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash keeps a literal \x0A in the input distinct from an escaped newline.
    std::string one = byte >= ' ' && byte < 0x7F && byte != '\\'
                          ? std::string(1, c)
                          : std::string{'\\', 'x', HexDigits[byte >> 4], HexDigits[byte & 0xF]};
    // The ellipsis comes on top of longest: with 5, "ab" and a newline would need 6, so "ab…" is
    // returned.
    if (shown.size() + one.size() > longest) return shown + "\xE2\x80\xA6";
    shown += one;
  }
  return shown;
}

}  // namespace text
