/*
 * Builds the table of functions that create the program's five sections, one lambda per section.
 * Each lambda makes a new widget from the parent and context it is given, so nothing is
 * constructed until the caller runs it. Written-out return types turn the concrete pointer into
 * its section type.
 */
#include "ui/shell/section_factory.h"

#include "ui/history/history_section.h"
#include "ui/manual_entry/manual_entry_section.h"
#include "ui/review/review_section.h"
#include "ui/settings/settings_section.h"
#include "ui/tasks/tasks_section.h"

namespace vantora::ui {

SectionFactory default_section_factory() {
    SectionFactory factory;
    factory.manual_entry = [](QWidget* p, const SectionContext& c) { return new ManualEntryTab(p, c); };
    factory.review = [](QWidget* parent, const SectionContext& context) -> ReviewSection* {
        return new RequestReviewSection(parent, context);
    };
    factory.tasks = [](QWidget* p, const SectionContext& c) -> TasksSection* { return new TasksTab(p, c); };
    factory.history = [](QWidget* p, const SectionContext& c) -> HistorySection* {
        return new HistoryOrdersTab(p, c);
    };
    factory.settings = [](QWidget* parent, const SectionContext& context) -> SettingsSection* {
        return new SettingsTab(parent, context);
    };
    return factory;
}

}  // namespace vantora::ui
