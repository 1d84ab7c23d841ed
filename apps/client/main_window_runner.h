#pragma once

namespace vantora::store {
class ClientStore;
}

namespace vantora::client {

// Builds the main window on the store and runs the event loop until it closes.
int run_main_window(store::ClientStore& store, bool startup_update_checked);

}  // namespace vantora::client
