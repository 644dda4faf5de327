/*
 * Keeps one process-wide device table, which ListDevices replaces whole and LoadTable hands out as
 * a copy.
 */
#include "platform/memory/memory_store.h"

namespace memory_store {

registry::KeyTable& Table() {
  static registry::KeyTable table;
  return table;
}

void ListDevices(const std::vector<Listing>& devices) { Table() = registry::SerialDriverList(devices); }

}  // namespace memory_store

namespace registry {

KeyTable LoadTable() { return memory_store::Table(); }

}  // namespace registry
