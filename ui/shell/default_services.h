#pragma once
// The program's own services; the window is built with them, and each tab gets them from it.
#include "ui/common/services.h"

namespace vantora::ui {

// Real boxes and dialogs, the system clock, direct cloud clients and the sync's workers.
UiServices default_ui_services();

}  // namespace vantora::ui
