#pragma once
#include <stdexcept>
#include <string>

namespace vantora::store {

// The store's one error: input it refuses (a cloud record without its identifier, an
// unsupported status), or a failure of the database or its folder told in plain Chinese.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantora::store
