// The reader over a key table, as the memory and linux backends share it.
#include <gtest/gtest.h>

#include "platform/memory/memory_store.h"
#include "platform/registry.h"

namespace {

// Checks how registry::Registry reads a key table held in memory. The fixture fills the shared
// memory_store::Table() before a test body runs and empties it afterwards. A reader sees the table
// as it stood when the reader was created, so a test that needs more values must Set them before
// it constructs its Registry. Within a test the open key carries over from call to call: it
// decides where a relative path starts and which values can be read.
constexpr std::wstring_view EnumKey = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";

class MemoryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& table = memory_store::Table();
    table.Clear();
    // Parent keys need no Set of their own: the tests find ...\Services although only a key below
    // it holds values.
    table.Set(EnumKey, L"Count", 2);
    table.Set(EnumKey, L"0", std::wstring(L"USB\\VID_7A3E&PID_4C19\\PRYL000000001"));
    // Neither text nor an integer, so ReadString has something to reject and ValueCount a third
    // type to count.
    table.Set(EnumKey, L"1", registry::Binary{1, 2});
    table.Set(L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3E&PID_4C19\\PRYL000000001\\Device Parameters",
              L"PortName", std::wstring(L"ttyACM0"));
  }
  void TearDown() override { memory_store::Table().Clear(); }
};

TEST_F(MemoryReader, PathsWithoutBackslashContinueFromTheOpenKeyOrTheRoot) {
  registry::Registry reg;
  EXPECT_TRUE(reg.KeyExists(L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum\\"));
  ASSERT_TRUE(reg.OpenKey(L"SYSTEM\\CurrentControlSet", false));
  // Joined to the open key this is SYSTEM\CurrentControlSet\SYSTEM\CurrentControlSet\Services,
  // which does not exist.
  EXPECT_FALSE(reg.KeyExists(L"SYSTEM\\CurrentControlSet\\Services")) << "resolved against the open key";
  EXPECT_TRUE(reg.KeyExists(L"Services\\usbser"));
  EXPECT_TRUE(reg.KeyExists(L"\\SYSTEM\\CurrentControlSet\\Services")) << "a leading \\ starts at the root";
  ASSERT_TRUE(reg.OpenKey(L"Services\\usbser\\Enum", false));
  EXPECT_EQ(reg.ReadInteger(L"Count"), 2);
  reg.CloseKey();
  EXPECT_TRUE(reg.KeyExists(L"SYSTEM\\CurrentControlSet\\Services")) << "from the root once closed";
  EXPECT_FALSE(reg.ValueExists(L"Count")) << "no key is open";
}

TEST_F(MemoryReader, CountsTheValuesOfTheOpenKey) {
  registry::Registry reg;
  EXPECT_EQ(reg.ValueCount(), 0u) << "no key is open";
  ASSERT_TRUE(reg.OpenKey(EnumKey, false));
  EXPECT_EQ(reg.ValueCount(), 3u) << "Count and both entries, of any type";
  // The leading backslash is needed because EnumKey is still open; without it the path would be
  // looked up below that key and the open would fail.
  ASSERT_TRUE(reg.OpenKey(L"\\SYSTEM\\CurrentControlSet", false));
  EXPECT_EQ(reg.ValueCount(), 0u) << "a key of keys only";
  reg.CloseKey();
  EXPECT_EQ(reg.ValueCount(), 0u);
}

TEST_F(MemoryReader, KeysAndValueNamesIgnoreCase) {
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(L"system\\currentcontrolset\\services\\USBSER\\enum", false));
  EXPECT_EQ(reg.ReadInteger(L"COUNT"), 2);
  EXPECT_TRUE(reg.ValueExists(L"count"));
}

TEST_F(MemoryReader, NeverCreatesAKey) {
  registry::Registry reg;
  EXPECT_FALSE(reg.OpenKey(L"SOFTWARE\\Nowhere", true));
  EXPECT_FALSE(reg.OpenKey(L"SOFTWARE\\Nowhere", false));
  EXPECT_FALSE(reg.KeyExists(L"SOFTWARE\\Nowhere"));
  EXPECT_FALSE(reg.OpenKey(EnumKey, true)) << "create is refused even for a key that exists";
}

TEST_F(MemoryReader, MistypedOrMissingValuesThrowAndAbsentStringsReadEmpty) {
  auto& table = memory_store::Table();
  table.Set(EnumKey, L"Text count", std::wstring(L"2"));
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(EnumKey, false));
  EXPECT_THROW(reg.ReadInteger(L"Text count"), registry::StoreError);
  EXPECT_THROW(reg.ReadInteger(L"Missing"), registry::StoreError);
  EXPECT_THROW(reg.ReadString(L"1"), registry::StoreError);
  EXPECT_THROW(reg.ReadString(L"Count"), registry::StoreError);
  // An absent string reads as empty, whereas the absent integer above throws. Telling absent from
  // empty takes ValueExists.
  EXPECT_EQ(reg.ReadString(L"7"), L"");
  EXPECT_EQ(reg.ReadString(L"0"), L"USB\\VID_7A3E&PID_4C19\\PRYL000000001");
  // EXPECT_THROW discards the exception, so the call is repeated here to look at the message.
  try {
    reg.ReadInteger(L"Text count");
  } catch (const registry::StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("Text count"), std::string::npos) << error.what();
  }
}

TEST_F(MemoryReader, AnUnreadableValueThrowsWithItsNameAndTheSystemsReasonInUtf8) {
  // A value name the registry could hold, outside ASCII, and a reason in the user's language.
  memory_store::Table().Set(EnumKey, L"Anzahl \u00e4", registry::Unreadable{"Zugriff verweigert: \u00e4\u20ac"});
  registry::Registry reg;
  ASSERT_TRUE(reg.OpenKey(EnumKey, false));
  EXPECT_TRUE(reg.ValueExists(L"Anzahl \u00e4"));
  for (bool as_text : {false, true}) {
    try {
      // The casts give both branches the type void; a conditional cannot otherwise join a
      // std::wstring with an integer.
      as_text ? static_cast<void>(reg.ReadString(L"Anzahl \u00e4")) : static_cast<void>(reg.ReadInteger(L"Anzahl \u00e4"));
      ADD_FAILURE() << "no error";
    } catch (const registry::StoreError& error) {
      EXPECT_STREQ(error.what(),
                   "The value \"Anzahl \u00e4\" in the device list could not be read: Zugriff verweigert: \u00e4\u20ac.");
    }
  }
}

TEST_F(MemoryReader, EachReaderIsCountedUntilReleasedAndSeesTheTableAsItWasAtCreation) {
  int before = registry::LiveReaders();
  {
    registry::Registry reg;
    EXPECT_EQ(registry::LiveReaders(), before + 1);
    // Cleared while the reader lives: the key it still finds can only come from its own view of
    // the table.
    memory_store::Table().Clear();
    EXPECT_TRUE(reg.KeyExists(EnumKey));
  }
  EXPECT_EQ(registry::LiveReaders(), before);
}

}  // namespace
