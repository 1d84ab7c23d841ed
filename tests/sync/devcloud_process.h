#pragma once
// The sync tests' devcloud: their own seed and a short long poll.
#include "tests/support/devcloud_process.h"

#include <string>

namespace vantora::sync::testing {

class DevCloud : public vantora::testing::DevcloudProcess {
  public:
    explicit DevCloud(const std::string& seed, double long_poll_seconds = 3)
        : DevcloudProcess(
              {.seed = seed, .arguments = {"--long-poll-seconds", std::to_string(long_poll_seconds)}}) {}
};

}  // namespace vantora::sync::testing
