#pragma once
// The substitute store that tests and the demo fill before discovery runs.
#include "platform/memory/key_table.h"

namespace memory_store {

registry::KeyTable& Table();

}  // namespace memory_store
