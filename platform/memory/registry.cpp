// The reader over a key table; shared by the memory and linux backends, which differ only in
// where the table comes from.
#include <cwctype>

#include "platform/memory/key_table.h"
#include "platform/registry.h"

namespace registry {

namespace {
// Follows the Registry objects alive: the constructor and destructor below are its only writers.
int live_readers = 0;

std::wstring Join(std::wstring_view base, std::wstring_view path) {
  std::wstring full(base);
  if (!full.empty() && full.back() != L'\\') full += L'\\';
  full += path;
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return full;
}
}  // namespace

std::wstring KeyTable::Fold(std::wstring_view text) {
  std::wstring folded(text);
  for (auto& c : folded)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  while (!folded.empty() && folded.back() == L'\\') folded.pop_back();
  return folded;
}

void KeyTable::AddKey(std::wstring_view path) {
  // Every parent of a key exists too, as in the registry.
  std::wstring folded = Fold(path);
  // Each cut ends one parent: X\Y\Z yields X, then X\Y. A path without a separator skips the loop
  // and gets only its own key.
  for (std::size_t cut = folded.find(L'\\'); cut != std::wstring::npos; cut = folded.find(L'\\', cut + 1))
    keys_[folded.substr(0, cut)];
  keys_[folded];
}

void KeyTable::Set(std::wstring_view path, std::wstring_view name, Value value) {
  AddKey(path);
  // A second Set under the same folded name replaces the value, even with one of another type.
  keys_[Fold(path)][Fold(name)] = std::move(value);
}

bool KeyTable::HasKey(std::wstring_view path) const { return keys_.contains(Fold(path)); }

const Value* KeyTable::Find(std::wstring_view path, std::wstring_view name) const {
  // Uses find instead of indexing, which would add the key being asked for.
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return nullptr;
  auto value = key->second.find(Fold(name));
  return value == key->second.end() ? nullptr : &value->second;
}

int LiveReaders() { return live_readers; }

struct Registry::Impl {
  // The reader's own table; what is filled in elsewhere after construction does not reach it.
  KeyTable table = LoadTable();
  bool key_open = false;
  std::wstring current_key;

  // A leading "\" starts at the root; otherwise the path continues from the open key.
  std::wstring Resolve(std::wstring_view path) const {
    // The leading separator goes, because stored paths have none: \A\B is looked up as A\B
    // whatever key is open.
    if (!path.empty() && path.front() == L'\\') return Join(L"", path.substr(1));
    return Join(key_open ? current_key : L"", path);
  }
};

// A throw from LoadTable leaves the count untouched, as the increment comes last.
Registry::Registry() : impl_(std::make_unique<Impl>()) { ++live_readers; }

Registry::~Registry() { --live_readers; }

bool Registry::KeyExists(std::wstring_view path) { return impl_->table.HasKey(impl_->Resolve(path)); }

bool Registry::OpenKey(std::wstring_view path, bool create) {
  std::wstring full = impl_->Resolve(path);
  // Tests before it changes any state, so a failed call keeps the earlier key open.
  if (create || !impl_->table.HasKey(full)) return false;
  impl_->current_key = full;
  impl_->key_open = true;
  return true;
}

bool Registry::ValueExists(std::wstring_view name) {
  return impl_->key_open && impl_->table.Find(impl_->current_key, name) != nullptr;
}

std::int32_t Registry::ReadInteger(std::wstring_view name) {
  // Without an open key the value counts as missing. Zero is never returned in place of a missing
  // or mistyped number; both throw.
  const Value* value = impl_->key_open ? impl_->table.Find(impl_->current_key, name) : nullptr;
  if (const auto* number = value ? std::get_if<std::int32_t>(value) : nullptr) return *number;
  throw StoreError("The value \"" + std::string(name.begin(), name.end()) +
                   "\" is missing from the device list or is not a number.");
}

std::wstring Registry::ReadString(std::wstring_view name) {
  const Value* value = impl_->key_open ? impl_->table.Find(impl_->current_key, name) : nullptr;
  // An absent value is no error here, so a caller who must tell it from an empty text asks
  // ValueExists first.
  if (!value) return {};
  if (const auto* text = std::get_if<std::wstring>(value)) return *text;
  throw StoreError("The value \"" + std::string(name.begin(), name.end()) +
                   "\" in the device list is not a text.");
}

void Registry::CloseKey() {
  // Resolve and the value methods go by this flag; the table itself stays loaded, so another key
  // can be opened afterwards.
  impl_->key_open = false;
  impl_->current_key.clear();
}

}  // namespace registry
