#pragma once
#include "store/client_store.h"

namespace vantora::ui {

// Needs a QApplication: applies the look, shows the main window, runs the event loop until
// the window closes, and returns 0.
int run_main_window(vantora::store::ClientStore& store, bool startup_update_checked);

}  // namespace vantora::ui
