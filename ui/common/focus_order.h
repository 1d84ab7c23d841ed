#pragma once
// Keyboard reach of a page: Tab goes through its controls as the eye reads them, row by row and
// left to right, whatever order they were made in.
class QWidget;

namespace vantora::ui {

// Chains the Tab order of the controls inside `page` in reading order. Call again after the
// page's controls changed (a rebuilt radio row).
void order_tab_chain_by_position(QWidget* page);

// Gives the keyboard focus to the page's first table, else to its first control.
void focus_first_control(QWidget* page);

}  // namespace vantora::ui
