#pragma once
// Window and table helpers every window of the interface uses: the per-tab subject
// filter, auto-hiding scrollbars, remembered window geometry and column widths,
// centring, and opening a combobox list from code.
#include "store/client_store.h"

#include <QRect>
#include <QScrollBar>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAbstractItemView;
class QButtonGroup;
class QComboBox;
class QHeaderView;
class QScrollArea;
class QWidget;

namespace vantora::ui {

inline constexpr const char* SUBJECT_FILTER_ALL = "__all__";
inline constexpr const char* REVIEW_SUBJECT_FILTER_KEY = "review_subject_filter_id";
inline constexpr const char* TASKS_SUBJECT_FILTER_KEY = "tasks_subject_filter_id";
inline constexpr const char* HISTORY_SUBJECT_FILTER_KEY = "history_subject_filter_id";
inline constexpr int GEOMETRY_SAVE_DELAY_MS = 600;
inline constexpr int MIN_COLUMN_WIDTH = 20;
// Header data role holding a column's identifier; the display text is used when absent.
inline constexpr int COLUMN_ID_ROLE = Qt::UserRole + 71;
// Set on a header while its columns are fitted to the view: those widths are not the operator's.
inline constexpr const char* COLUMN_FITTING_PROPERTY = "vantora_fitting_columns";

// ---- subject filter ----
std::string normalized_subject_filter(const store::ClientStore& store, const std::string& setting_key);
std::string subject_filter_query_id(const store::ClientStore& store, const std::string& setting_key);

// Refills `parent` (a widget with a horizontal layout, or none yet) with "开票主体：", "全部"
// and one radio per cached subject. `variable` receives the chosen value; `command` runs when
// the user picks one. The owning tab stores the value itself.
void rebuild_subject_filter_radios(QWidget* parent, const store::ClientStore& store,
                                   const std::string& setting_key, std::string& variable,
                                   std::function<void()> command);

// ---- scrollbars ----
// Fractions as a scrollable view reports them; text that is no number shows the bar.
bool should_show_scrollbar(const std::string& first, const std::string& last);
bool should_show_scrollbar(double first, double last);

// A scroll bar that is hidden while all content is in view.
class AutoHideScrollbar : public QScrollBar {
  public:
    explicit AutoHideScrollbar(Qt::Orientation orientation, QWidget* parent = nullptr);
    // Shows or hides for the visible range [first, last] of the content.
    void set(double first, double last);

  protected:
    void sliderChange(SliderChange change) override;

  private:
    void update_visibility();
};

// Puts `view` into a grid on `parent`: the view at (0,0) taking all space, a vertical bar that
// hides while everything fits, a horizontal bar that stays.
void attach_tree_scrollbars(QWidget* parent, QAbstractItemView* view);

// ---- geometry ----
struct GeometryText {
    int width = 0;
    int height = 0;
    std::optional<QPoint> position;
};
std::optional<GeometryText> parse_geometry(const std::string& value);
bool geometry_is_usable(const std::string& value, int min_width = 1, int min_height = 1);
std::string resolve_saved_geometry(const std::string& saved, const std::string& fallback, int min_width,
                                   int min_height);
bool geometry_has_position(const std::string& value);
std::string geometry_text(const QWidget* window);
// Moves a window rectangle (frame position, client size) onto the nearest of the given
// available screen areas when too little of it would be visible, shrinking it to fit.
QRect fit_onto_screens(const QRect& window, const std::vector<QRect>& screens);
void apply_geometry(QWidget* window, const std::string& value);

// Moves (and if need be shrinks) a window rectangle so that it lies inside `area`.
QRect keep_inside(const QRect& window, const QRect& area);
// The available area of the window's screen, and the largest client size that fits in it with
// the window's frame (once the frame is known).
QRect available_area_of(const QWidget* window);
QSize client_room(const QWidget* window);
// Caps the window's wanted minimum by its room and keeps its frame on the screen's available
// area, shrinking it when it must; call again when the window shows or changes screen.
void keep_on_screen(QWidget* window, QSize wanted_minimum);
// Centres a window over its parent's window as drawn (or the screen), never past the screen's
// available area.
void center_window_on_parent(QWidget* window, QWidget* parent = nullptr, int width = 0, int height = 0);
void bind_window_geometry_persistence(QWidget* window, const store::ClientStore& store,
                                      const std::string& key, const std::string& default_geometry,
                                      int min_width, int min_height);

// A page that scrolls when the window is smaller than its content: `content` fills the area's
// width and height while they suffice.
QScrollArea* scroll_page(QWidget* content, QWidget* parent);
// Moves all but the last `kept` items of the window's top box layout into a scroll page in
// their place, so a tall body scrolls while the rows kept below it (the buttons) stay in view.
QScrollArea* scroll_dialog_body(QWidget* window, int kept = 1);

// ---- column widths ----
std::string encode_column_widths(const std::map<std::string, int>& widths);
std::map<std::string, int> decode_column_widths(const std::string& value,
                                                const std::set<std::string>& allowed);
QHeaderView* horizontal_header_of(QAbstractItemView* view);
std::vector<std::string> column_ids(QAbstractItemView* view);
void bind_tree_column_width_persistence(const store::ClientStore& store, QAbstractItemView* view,
                                        const std::string& key);

// ---- other ----
bool post_combobox_dropdown(QComboBox* combo);
int subject_table_visible_rows(std::optional<int> subject_count);

}  // namespace vantora::ui
