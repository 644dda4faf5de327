#pragma once
// The substitute store that tests and the demo fill before discovery runs.
#include <vector>

#include "platform/key_table/key_table.h"

namespace memory_store {

registry::KeyTable& Table();

using Listing = registry::Listing;

// Makes the table the serial driver's list of these devices, in this order, and nothing else but
// those it leaves out; a reading of the list on another thread sees it before or after, whole.
void ListDevices(const std::vector<Listing>& devices, std::vector<registry::LeftOut> left_out = {});

}  // namespace memory_store
