// The reader over the real registry (under Wine here). The fixture writes the values the reader
// then reads; the reader itself never writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Checks registry::Registry against the system's registry, under one test key in
// HKEY_LOCAL_MACHINE, so the account running it needs write access there. SetUp writes values
// through Put as raw bytes with a type of its choice, which allows data that ordinary writers
// would not produce: strings without a terminator, odd sizes, integers too short. The tests then
// open the key through the reader and check what it returns or throws. TearDown deletes the whole
// tree.
constexpr wchar_t TestRoot[] = L"SOFTWARE\\PRYL reader tests";

class Win32Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an interrupted run may have left, as a stray value would upset the count of
    // values. The result is ignored because the key is normally absent.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, TestRoot);
    Put(L"Enum", L"Count", REG_DWORD, Bytes(DWORD{3}));
    Put(L"Enum", L"0", REG_SZ, Text(L"USB\\VID_7A3E&PID_4C19\\PRYL000000001", true));
    Put(L"Enum", L"Expanded", REG_EXPAND_SZ, Text(L"%SystemRoot%\\x", true));
    Put(L"Enum", L"No terminator", REG_SZ, Text(L"COM7", false));
    // Four characters of two bytes plus one stray byte make 9 bytes, which is no whole number of
    // characters.
    Put(L"Enum", L"Odd size", REG_SZ, Text(L"COM7", false, 1));
    // The length is given because the constructor would otherwise stop at the first NUL: 4 + 1 + 4
    // = 9 characters, with a terminator after them.
    Put(L"Enum", L"Inner NUL", REG_SZ, Text(std::wstring(L"COM7\0junk", 9), true));
    Put(L"Enum", L"Empty", REG_SZ, {});
    Put(L"Enum", L"Binary", REG_BINARY, {1, 2, 3});
    Put(L"Enum", L"Text count", REG_SZ, Text(L"3", true));
    Put(L"Enum", L"Wide count", REG_QWORD, Bytes(ULONGLONG{3}));
    // The right type with the wrong size: two bytes where a DWORD has four.
    Put(L"Enum", L"Short count", REG_DWORD, {3, 0});
    Put(L"Enum\\Device Parameters", L"PortName", REG_SZ, Text(L"COM9", true));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, TestRoot); }

  template <class T>
  static std::vector<BYTE> Bytes(T value) {
    const BYTE* raw = reinterpret_cast<const BYTE*>(&value);
    return {raw, raw + sizeof value};
  }
  // Reading one character past the text is allowed, since c_str() ends in a NUL. L"COM7" gives 10
  // bytes when terminated and 8 when not; extra_bytes are added after that.
  static std::vector<BYTE> Text(const std::wstring& text, bool terminated, std::size_t extra_bytes = 0) {
    const BYTE* raw = reinterpret_cast<const BYTE*>(text.c_str());
    std::vector<BYTE> bytes(raw, raw + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    bytes.insert(bytes.end(), extra_bytes, 'x');
    return bytes;
  }
  static void Put(const std::wstring& key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(TestRoot) + L"\\" + key).c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The status is kept and checked only after the handle is closed, because a failing ASSERT
    // returns at once and would leave the key open.
    LONG status = RegSetValueExW(handle, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(handle);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }
};

TEST_F(Win32Reader, PathsWithoutBackslashContinueFromTheOpenKeyOrTheRoot) {
  registry::Registry reg;
  EXPECT_TRUE(reg.KeyExists(L"SOFTWARE\\PRYL reader tests\\Enum\\"));
  ASSERT_TRUE(reg.OpenKey(L"software\\pryl READER tests", false));
  EXPECT_FALSE(reg.KeyExists(L"SOFTWARE\\PRYL reader tests\\Enum")) << "resolved against the open key";
  EXPECT_TRUE(reg.KeyExists(L"\\SOFTWARE\\PRYL reader tests\\Enum")) << "a leading \\ starts at the root";
  ASSERT_TRUE(reg.OpenKey(L"Enum", false));
  EXPECT_EQ(reg.ReadInteger(L"count"), 3);
  // Relative to Enum, which the call before opened; the trailing backslash makes no difference.
  ASSERT_TRUE(reg.OpenKey(L"Device Parameters\\", false));
  EXPECT_EQ(reg.ReadString(L"PortName"), L"COM9");
  reg.CloseKey();
  EXPECT_FALSE(reg.ValueExists(L"PortName")) << "no key is open";
  EXPECT_EQ(reg.ReadString(L"PortName"), L"");
  EXPECT_THROW(reg.ReadInteger(L"Count"), registry::StoreError);
  EXPECT_TRUE(reg.KeyExists(L"SOFTWARE\\PRYL reader tests\\Enum\\Device Parameters")) << "from the root once closed";
}

// Every value of the open key counts, whatever its name and type; a key of keys only holds none.
TEST_F(Win32Reader, CountsTheValuesOfTheOpenKey) {
  registry::Registry reg;
  EXPECT_EQ(reg.ValueCount(), 0u) << "no key is open";
  ASSERT_TRUE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Enum", false));
  // One for each Put into Enum in SetUp, so a value added there changes this number. PortName lies
  // in a subkey and does not count.
  EXPECT_EQ(reg.ValueCount(), 11u);
  ASSERT_TRUE(reg.OpenKey(L"\\SOFTWARE\\PRYL reader tests", false));
  EXPECT_EQ(reg.ValueCount(), 0u);
  reg.CloseKey();
  EXPECT_EQ(reg.ValueCount(), 0u);
}

TEST_F(Win32Reader, NeverCreatesAKey) {
  registry::Registry reg;
  EXPECT_FALSE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Created", true));
  EXPECT_FALSE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Created", false));
  // Shows that the refused create above left nothing behind.
  EXPECT_FALSE(reg.KeyExists(L"SOFTWARE\\PRYL reader tests\\Created"));
  EXPECT_FALSE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Enum", true));
}

TEST_F(Win32Reader, StringsAreTakenAsStoredUpToTheFirstNul) {
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Enum", false));
  EXPECT_EQ(reg.ReadString(L"0"), L"USB\\VID_7A3E&PID_4C19\\PRYL000000001");
  // Returned with the variable's name in it: the reader does not expand REG_EXPAND_SZ.
  EXPECT_EQ(reg.ReadString(L"Expanded"), L"%SystemRoot%\\x");
  EXPECT_EQ(reg.ReadString(L"No terminator"), L"COM7");
  EXPECT_EQ(reg.ReadString(L"Odd size"), L"COM7");
  EXPECT_EQ(reg.ReadString(L"Inner NUL"), L"COM7");
  EXPECT_EQ(reg.ReadString(L"Empty"), L"");
  EXPECT_EQ(reg.ReadString(L"Absent"), L"");
  // Both names read as an empty string above; only ValueExists tells a stored empty value from an
  // absent one.
  EXPECT_TRUE(reg.ValueExists(L"Empty"));
  EXPECT_FALSE(reg.ValueExists(L"Absent"));
}

TEST_F(Win32Reader, MistypedOrMissingValuesThrowWithTheirName) {
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"SOFTWARE\\PRYL reader tests\\Enum", false));
  // Each name fails for its own reason: text that looks like a number, an integer of eight bytes,
  // a DWORD cut to two, binary data, and no value at all. None is converted, not even "3" or a
  // 64-bit 3 that would fit.
  for (const wchar_t* name : {L"Text count", L"Wide count", L"Short count", L"Binary", L"Absent"}) {
    std::string narrow = text::ToUtf8(name);
    SCOPED_TRACE(narrow);
    try {
      reg.ReadInteger(name);
      ADD_FAILURE() << "no error";
    } catch (const registry::StoreError& error) {
      // The quotes are part of the search, so the message must give the whole name and not just
      // contain its letters.
      EXPECT_NE(std::string(error.what()).find("\"" + narrow + "\""), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(reg.ReadString(L"Binary"), registry::StoreError);
  EXPECT_THROW(reg.ReadString(L"Count"), registry::StoreError);
  EXPECT_THROW(reg.ReadString(L"Wide count"), registry::StoreError);
}

}  // namespace
