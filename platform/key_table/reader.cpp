// The reader over a key table; shared by the memory and linux stores, which differ only in
// where the table comes from.
#include "platform/key_table/key_table.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace registry {

namespace {
int live_readers = 0;

std::wstring Join(std::wstring_view base, std::wstring_view path) {
  std::wstring full(base);
  if (!full.empty() && full.back() != L'\\') full += L'\\';
  full += path;
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return full;
}

// A value the system could not read fails as the registry's does.
void ThrowIfUnreadable(const Value* value, std::wstring_view name) {
  // Null passes, since each caller decides what a missing value means.
  if (const auto* unreadable = value ? std::get_if<Unreadable>(value) : nullptr)
    throw StoreError("The value \"" + text::ToUtf8(name) + "\" in the device list could not be read: " +
                     unreadable->reason + ".");
}

}  // namespace

int LiveReaders() { return live_readers; }

struct Registry::Impl {
  // Loaded once per reader, so all its answers come from one state of the list.
  KeyTable table = LoadTable();
  bool key_open = false;
  std::wstring current_key;

  // A leading "\" starts at the root; otherwise the path continues from the open key.
  std::wstring Resolve(std::wstring_view path) const {
    // With A\B open, \C resolves to C, and C to A\B\C.
    if (!path.empty() && path.front() == L'\\') return Join(L"", path.substr(1));
    return Join(key_open ? current_key : L"", path);
  }
};

// Counts only after the table has loaded: if loading throws, no destructor runs to take the count
// back.
Registry::Registry() : impl_(std::make_unique<Impl>()) { ++live_readers; }

Registry::~Registry() { --live_readers; }

bool Registry::KeyExists(std::wstring_view path) { return impl_->table.HasKey(impl_->Resolve(path)); }

bool Registry::OpenKey(std::wstring_view path, bool create) {
  std::wstring full = impl_->Resolve(path);
  // This reader creates no keys, so a request to create fails. Any failure leaves the key that was
  // open before still open.
  if (create || !impl_->table.HasKey(full)) return false;
  impl_->current_key = full;
  impl_->key_open = true;
  return true;
}

bool Registry::ValueExists(std::wstring_view name) {
  return impl_->key_open && impl_->table.Find(impl_->current_key, name) != nullptr;
}

std::uint32_t Registry::ValueCount() {
  return impl_->key_open ? static_cast<std::uint32_t>(impl_->table.ValueCount(impl_->current_key)) : 0;
}

std::int32_t Registry::ReadInteger(std::wstring_view name) {
  const Value* value = impl_->key_open ? impl_->table.Find(impl_->current_key, name) : nullptr;
  // Checked before the type, so that the error carries the system's reason instead of the general
  // message below. With no key open the value is null and ends in that general message.
  ThrowIfUnreadable(value, name);
  if (const auto* number = value ? std::get_if<std::int32_t>(value) : nullptr) return *number;
  throw StoreError("The value \"" + text::ToUtf8(name) +
                   "\" is missing from the device list or is not a number.");
}

std::wstring Registry::ReadString(std::wstring_view name) {
  const Value* value = impl_->key_open ? impl_->table.Find(impl_->current_key, name) : nullptr;
  // A missing value reads as an empty text, where ReadInteger throws; a value of another type
  // throws in both.
  if (!value) return {};
  ThrowIfUnreadable(value, name);
  if (const auto* string = std::get_if<std::wstring>(value)) return *string;
  throw StoreError("The value \"" + text::ToUtf8(name) +
                   "\" in the device list is not a text.");
}

void Registry::CloseKey() {
  // From here relative paths start at the root again and values read as missing.
  impl_->key_open = false;
  impl_->current_key.clear();
}

std::vector<LeftOut> Registry::LeftOutDevices() { return impl_->table.LeftOutDevices(); }

}  // namespace registry
