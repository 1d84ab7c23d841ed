#pragma once
// The background work of the main window, built on the sync's engine and worker control.
#include "ui/common/services.h"

namespace vantora::ui {

// Workers of one window: the long poll, the passes and the one-off jobs. The update gate
// stays with the window, which calls `start` only once the check allows it.
WorkerHooksFactory sync_worker_hooks();

}  // namespace vantora::ui
