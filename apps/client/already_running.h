#pragma once

namespace vantora::client {

// The warning of a second start, over an invisible throw-away window that is destroyed after.
void show_already_running_message();

}  // namespace vantora::client
