#pragma once
// The tab factory: the one place that knows every tab.
#include "ui/common/sections.h"

namespace vantora::ui {

// The program's tabs; tests replace entries.
SectionFactory default_section_factory();

}  // namespace vantora::ui
