#include "platform/memory/memory_store.h"

#include <mutex>

namespace memory_store {

namespace {

// A test may list other devices while a command on another thread reads the list.
std::mutex& Guard() {
  static std::mutex guard;
  return guard;
}

}  // namespace

registry::KeyTable& Table() {
  static registry::KeyTable table;
  return table;
}

void ListDevices(const std::vector<Listing>& devices, std::vector<registry::LeftOut> left_out) {
  registry::KeyTable listed = registry::SerialDriverList(devices);
  for (registry::LeftOut& device : left_out) listed.LeaveOut(std::move(device));
  std::lock_guard<std::mutex> held(Guard());
  Table() = std::move(listed);
}

}  // namespace memory_store

namespace registry {

KeyTable LoadTable() {
  std::lock_guard<std::mutex> held(memory_store::Guard());
  return memory_store::Table();
}

}  // namespace registry
