#pragma once
#include <stdexcept>
#include <string>

namespace vantora::store {

// Input the store refuses (a cloud record without its identifier, an unsupported status).
// SQLite's own errors pass through as SQLite::Exception.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantora::store
