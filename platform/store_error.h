#pragma once
// What the configuration store promises its readers whichever backend serves it: a value that is
// missing or of the wrong type where the reader needs it is thrown as StoreError. Callers that
// only report it include this, not the store.
#include <stdexcept>

namespace registry {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace registry
