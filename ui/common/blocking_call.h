#pragma once
// The account calls wait for the cloud before the window goes on, but the window must not
// look dead meanwhile: the call runs on a helper thread while a local event loop keeps
// painting, with input excluded and a busy cursor.
#include <functional>

class QWidget;

namespace vantora::ui {

// Runs `work` to its end and rethrows what it threw, on the calling (interface) thread.
void run_blocking_call(const std::function<void()>& work);

// True while a blocking call is running on the interface thread.
bool blocking_call_active();

}  // namespace vantora::ui
