#pragma once
#include <stdexcept>

namespace vantora::records {

// An answer of the cloud the client cannot take as it came: nothing of it may be kept.
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantora::records
