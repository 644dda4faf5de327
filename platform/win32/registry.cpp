// The reader over the machine's registry, read-only.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace registry {

namespace {

// Answers key and value queries from HKEY_LOCAL_MACHINE. One key at most is current: OpenKey sets
// it, CloseKey drops it, and the value methods work on it, so OpenKey must succeed before they
// have anything to report. Impl::Open resolves paths for both KeyExists and OpenKey, and the path
// kept beside the handle serves relative lookups and error texts. With no current key, ReadInteger
// throws while the other value methods answer false, zero or empty.
constexpr REGSAM ReadAccess = KEY_READ;  // 0x20019

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Callers put their own full stop after this text, so the line break and full stop that system
// messages end in are stripped. A code without a system message becomes "error" and its number.
std::string SystemText(LONG code) {
  wchar_t* text = nullptr;
  // Without FORMAT_MESSAGE_IGNORE_INSERTS, a message holding a placeholder such as %1 would call
  // for arguments that are not passed here.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The system allocated this buffer, so LocalFree must release it. If the call failed, text is
  // still null and the deleter does not run.
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
  std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
    message.pop_back();
  return text::ToUtf8(message);
}

// The registry takes no trailing "\" on a subkey; a path may end in one all the same.
std::wstring Trimmed(std::wstring_view path) {
  while (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  return std::wstring(path);
}

}  // namespace

struct Registry::Impl {
  // Null when no key is open. It changes together with current_path, since Open joins new relative
  // paths to that text.
  UniqueKey current;
  std::wstring current_path;

  // A leading "\" starts at the root; otherwise the path continues from the open key.
  UniqueKey Open(std::wstring_view path, std::wstring* full_path) const {
    // The root is a predefined handle, used only as a base and never wrapped in UniqueKey, so it
    // is not closed here.
    HKEY base = current ? current.get() : HKEY_LOCAL_MACHINE;
    std::wstring prefix = current ? current_path : std::wstring();
    if (!path.empty() && path.front() == L'\\') {
      base = HKEY_LOCAL_MACHINE;
      prefix.clear();
      path.remove_prefix(1);
    }
    std::wstring sub = Trimmed(path);
    HKEY key = nullptr;
    if (RegOpenKeyExW(base, sub.c_str(), 0, ReadAccess, &key) != ERROR_SUCCESS) return nullptr;
    // With "SOFTWARE\A" open, "B\" gives "SOFTWARE\A\B" and "\B" gives "B". An empty path reopens
    // the current key, so the prefix stands alone.
    if (full_path) *full_path = prefix.empty() ? sub : sub.empty() ? prefix : prefix + L"\\" + sub;
    return UniqueKey(key);
  }

  std::string Describe(std::wstring_view name) const {
    std::string described = "\"";
    described += text::ToUtf8(name);
    described += "\" in HKEY_LOCAL_MACHINE\\";
    described += text::ToUtf8(current_path);
    return described;
  }
};

Registry::Registry() : impl_(std::make_unique<Impl>()) {}

Registry::~Registry() = default;

// The handle opened for the test closes at the end of the statement, and the current key stays as
// it was.
bool Registry::KeyExists(std::wstring_view path) { return impl_->Open(path, nullptr) != nullptr; }

bool Registry::OpenKey(std::wstring_view path, bool create) {
  // Access is read-only, so a request to create is refused even when the key already exists.
  if (create) return false;
  std::wstring full;
  UniqueKey key = impl_->Open(path, &full);
  // A failed open leaves the previous key and its path in place, so later reads still go to that
  // key.
  if (!key) return false;
  // The old key closes only here, after Open has used it as the base of a relative path.
  impl_->current = std::move(key);
  impl_->current_path = std::move(full);
  return true;
}

bool Registry::ValueExists(std::wstring_view name) {
  if (!impl_->current) return false;
  std::wstring value_name(name);
  // With no data buffer the call only looks the value up, so a value of any type counts as
  // existing.
  return RegQueryValueExW(impl_->current.get(), value_name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::uint32_t Registry::ValueCount() {
  DWORD values = 0;
  if (!impl_->current || RegQueryInfoKeyW(impl_->current.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return 0;
  return values;
}

std::int32_t Registry::ReadInteger(std::wstring_view name) {
  if (!impl_->current) throw StoreError("No registry key is open to read the value \"" + text::ToUtf8(name) + "\" from.");
  std::wstring value_name(name);
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  LONG status = RegQueryValueExW(impl_->current.get(), value_name.c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(&data), &size);
  if (status == ERROR_FILE_NOT_FOUND) throw StoreError("The registry value " + impl_->Describe(name) + " is missing.");
  // Type comes before the general failure check: a text longer than 4 bytes yields
  // ERROR_MORE_DATA, and the caller should hear of the wrong type instead.
  if ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && type != REG_DWORD)
    throw StoreError("The registry value " + impl_->Describe(name) + " is not a number (REG_DWORD).");
  if (status != ERROR_SUCCESS)
    throw StoreError("The registry value " + impl_->Describe(name) + " could not be read: " + SystemText(status) + ".");
  if (size != sizeof data) throw StoreError("The registry value " + impl_->Describe(name) + " is not 4 bytes long.");
  // The 32 bits are kept as they are, so a stored 0xFFFFFFFF reads as -1.
  return static_cast<std::int32_t>(data);
}

// A missing value and a missing key both read as empty text; ValueExists tells a missing value
// from an empty one.
std::wstring Registry::ReadString(std::wstring_view name) {
  if (!impl_->current) return {};
  std::wstring value_name(name);
  std::vector<wchar_t> text;
  // The value may change between sizing and reading; a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    DWORD type = REG_NONE;
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The first round passes no buffer and learns only the size in bytes; later rounds read into
    // the buffer made from it.
    LONG status = RegQueryValueExW(impl_->current.get(), value_name.c_str(), nullptr, &type,
                                   text.empty() ? nullptr : reinterpret_cast<BYTE*>(text.data()), &size);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if ((status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && type != REG_SZ && type != REG_EXPAND_SZ)
      throw StoreError("The registry value " + impl_->Describe(name) + " is not a text (REG_SZ).");
    if (status == ERROR_SUCCESS && !text.empty()) {
      // As stored, up to the first NUL; a value stored without one ends at its size.
      std::wstring_view stored(text.data(), std::min<std::size_t>(size / sizeof(wchar_t), text.size()));
      return std::wstring(stored.substr(0, stored.find(L'\0')));
    }
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
      throw StoreError("The registry value " + impl_->Describe(name) + " could not be read: " + SystemText(status) + ".");
    // Rounds an odd byte count up and adds one character: 10 bytes give 6 characters, 5 bytes give
    // 4. Even 0 bytes give 1, so the next round has a buffer and can finish.
    text.assign((size + 1) / sizeof(wchar_t) + 1, L'\0');
  }
  throw StoreError("The registry value " + impl_->Describe(name) + " kept changing while it was read.");
}

void Registry::CloseKey() {
  // With the path cleared too, the next relative path starts at the root again.
  impl_->current.reset();
  impl_->current_path.clear();
}

// Windows lists every device its serial driver serves, each under a key of its own.
std::vector<LeftOut> Registry::LeftOutDevices() { return {}; }

}  // namespace registry
