#include <string>

#include "platform/memory/memory_store.h"

namespace memory_store {

registry::KeyTable& Table() {
  static registry::KeyTable table;
  return table;
}

void ListDevices(const std::vector<Listing>& devices) {
  const std::wstring list = L"SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum";
  registry::KeyTable& table = Table();
  table.Clear();
  table.Set(list, L"Count", static_cast<std::int32_t>(devices.size()));
  for (std::size_t index = 0; index < devices.size(); ++index) {
    table.Set(list, std::to_wstring(index), devices[index].InstanceId);
    table.Set(L"SYSTEM\\CurrentControlSet\\Enum\\" + devices[index].InstanceId + L"\\Device Parameters",
              L"PortName", devices[index].PortName);
  }
}

}  // namespace memory_store

namespace registry {

KeyTable LoadTable() { return memory_store::Table(); }

}  // namespace registry
