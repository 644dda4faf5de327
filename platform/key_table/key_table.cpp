/*
 * Keeps values in nested maps under folded paths and names, so lookups ignore ASCII case and
 * trailing backslashes. Set creates the key and its parents before it stores, while the lookups
 * add nothing. SerialDriverList fills a fresh table through Set.
 */
#include "platform/key_table/key_table.h"

#include "platform/text.h"

namespace registry {

std::wstring KeyTable::Fold(std::wstring_view text) {
  std::wstring folded = text::AsciiUpper(text);
  while (!folded.empty() && folded.back() == L'\\') folded.pop_back();
  return folded;
}

void KeyTable::AddKey(std::wstring_view path) {
  // Every parent of a key exists too, as in the registry.
  std::wstring folded = Fold(path);
  // For A\B\C this adds A and A\B; the full path follows below. Indexing leaves the values of an
  // existing key as they are.
  for (std::size_t cut = folded.find(L'\\'); cut != std::wstring::npos; cut = folded.find(L'\\', cut + 1))
    keys_[folded.substr(0, cut)];
  keys_[folded];
}

void KeyTable::Set(std::wstring_view path, std::wstring_view name, Value value) {
  AddKey(path);
  keys_[Fold(path)][Fold(name)] = std::move(value);
}

bool KeyTable::HasKey(std::wstring_view path) const { return keys_.contains(Fold(path)); }

// The pointer leads into the table, so it must not outlive it or a Clear.
const Value* KeyTable::Find(std::wstring_view path, std::wstring_view name) const {
  auto key = keys_.find(Fold(path));
  if (key == keys_.end()) return nullptr;
  auto value = key->second.find(Fold(name));
  return value == key->second.end() ? nullptr : &value->second;
}

std::size_t KeyTable::ValueCount(std::wstring_view path) const {
  auto key = keys_.find(Fold(path));
  return key == keys_.end() ? 0 : key->second.size();
}

KeyTable SerialDriverList(std::span<const Listing> devices) {
  KeyTable table;
  table.Set(DriverEnumKey, L"Count", static_cast<std::int32_t>(devices.size()));
  for (std::size_t index = 0; index < devices.size(); ++index) {
    table.Set(DriverEnumKey, std::to_wstring(index), devices[index].InstanceId);
    // Needs distinct InstanceIds: a repeated one would replace the earlier PortName while Count
    // still included both.
    table.Set(std::wstring(DeviceKeyRoot) + devices[index].InstanceId + L"\\Device Parameters", L"PortName",
              devices[index].PortName);
  }
  return table;
}

}  // namespace registry
