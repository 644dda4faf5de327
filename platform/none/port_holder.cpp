// Nothing tells who holds a port here.
#include "platform/port_holder.h"

namespace port_holder {

std::vector<Holder> HoldersOf(std::wstring_view) { return {}; }

}  // namespace port_holder
