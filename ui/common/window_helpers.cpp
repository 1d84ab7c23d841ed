#include "ui/common/window_helpers.h"
#include "platform/diagnostic_log.h"
#include "platform/text.h"

#include "ui/common/store_views.h"
#include "ui/common/style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantora::ui {

namespace {

// Empty text counts as not numeric, and signs or blanks are refused, so callers strip a sign
// before asking.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text must be consumed and fit an int: "2147483648" gives nullopt, not a wrapped
// number.
std::optional<int> to_int(std::string_view digits) {
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Writes the sign even for zero, because the sign is what separates the numbers in geometry text:
// 0 becomes "+0" and -5 becomes "-5". Widening before negation keeps the smallest int from
// overflowing.
std::string signed_offset(int value) {
    return (value < 0 ? "-" : "+") + std::to_string(value < 0 ? -static_cast<long long>(value) : value);
}

}  // namespace

// ---------------------------------------------------------------- subject filter

std::string normalized_subject_filter(const store::ClientStore& store, const std::string& setting_key) {
    // A missing setting reads as the all-subjects marker. An empty stored value is treated the
    // same way below, without being rewritten.
    std::string value = store.get_setting(setting_key, SUBJECT_FILTER_ALL);
    if (value.empty() || value == SUBJECT_FILTER_ALL) return SUBJECT_FILTER_ALL;
    for (const auto& subject : cached_subject_choices(store)) {
        if (subject.id == value) return value;
    }
    // The subject is gone: the filter resets itself, and the reset is kept.
    store.set_setting(setting_key, SUBJECT_FILTER_ALL);
    return SUBJECT_FILTER_ALL;
}

// Gives empty text in place of the all-subjects marker, so the marker never leaves here as if it
// were a subject id. A stale id may be reset in the store on the way, since the value is
// normalized first.
std::string subject_filter_query_id(const store::ClientStore& store, const std::string& setting_key) {
    std::string value = normalized_subject_filter(store, setting_key);
    return value == SUBJECT_FILTER_ALL ? std::string() : value;
}

// Rebuilds the row from scratch on each call. The radios keep a pointer to `variable`, so it must
// outlive them, and `command` is shared by all of them.
void rebuild_subject_filter_radios(QWidget* parent, const store::ClientStore& store,
                                   const std::string& setting_key, std::string& variable,
                                   std::function<void()> command) {
    if (!parent) return;
    auto* layout = qobject_cast<QHBoxLayout*>(parent->layout());
    if (!layout) {
        // A widget can hold just one layout, so one of another kind has to go before the new one
        // is installed.
        delete parent->layout();
        layout = new QHBoxLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
    // Taking the layout items away does not delete their widgets. They are still children of the
    // parent and are deleted here, together with the button group of an earlier call.
    const QObjectList children = parent->children();  // a copy: deleting changes the list
    for (QObject* child : children) {
        if (child != layout) delete child;
    }
    layout->setSpacing(0);

    // After normalizing, the value is either the marker or the id of a cached subject, so it has a
    // matching radio to preselect.
    variable = normalized_subject_filter(store, setting_key);
    auto* label = new QLabel(QStringLiteral("开票主体："), parent);
    layout->addWidget(label);
    layout->addSpacing(6);

    auto* group = new QButtonGroup(parent);
    std::vector<std::pair<std::string, QString>> choices{{SUBJECT_FILTER_ALL, QStringLiteral("全部")}};
    for (const auto& subject : cached_subject_choices(store)) {
        if (!subject.id.empty()) choices.emplace_back(subject.id, QString::fromStdString(subject.name));
    }
    std::string* target = &variable;
    auto shared_command = std::make_shared<std::function<void()>>(std::move(command));
    for (const auto& [value, text] : choices) {
        auto* radio = new QRadioButton(text, parent);
        radio->setProperty("filter_value", QString::fromStdString(value));
        group->addButton(radio);
        // The initial check happens before the signal is connected, so filling the row does not
        // run the command.
        radio->setChecked(value == variable);
        layout->addWidget(radio);
        layout->addSpacing(8);
        QObject::connect(radio, &QRadioButton::toggled, parent, [radio, target, shared_command](bool on) {
            // One pick toggles two radios, the old one off and the new one on. Reacting to the
            // "on" half alone runs the command once per pick.
            if (!on) return;
            *target = radio->property("filter_value").toString().toStdString();
            if (*shared_command) (*shared_command)();
        });
    }
    layout->addStretch(1);
}

// ---------------------------------------------------------------- scrollbars

bool should_show_scrollbar(double first, double last) { return first > 0.0 || last < 1.0; }

bool should_show_scrollbar(const std::string& first, const std::string& last) {
    auto parse = [](const std::string& text) -> std::optional<double> {
        const std::string t = platform::trim_blanks(text);
        if (t.empty()) return std::nullopt;
        // Parsed without exceptions: it runs for every scrollbar move.
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size() || errno == ERANGE || std::isnan(value)) return std::nullopt;
        return value;
    };
    auto a = parse(first);
    auto b = parse(last);
    if (!a || !b) return true;
    return should_show_scrollbar(*a, *b);
}

AutoHideScrollbar::AutoHideScrollbar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    update_visibility();
}

void AutoHideScrollbar::set(double first, double last) { setVisible(should_show_scrollbar(first, last)); }

// Scrolling alone does not change whether everything fits, so visibility is recomputed for range
// changes and not for each value change.
void AutoHideScrollbar::sliderChange(SliderChange change) {
    QScrollBar::sliderChange(change);
    if (change == SliderRangeChange) update_visibility();
}

// Converts slider units to fractions of the content. With range 0 to 80, page step 20 and value 40
// the span is 100 and the visible part is 0.4 to 0.6, so the bar shows. With range 0 to 0 and page
// step 50 it is 0.0 to 1.0, so the bar hides.
void AutoHideScrollbar::update_visibility() {
    const double span = static_cast<double>(maximum() - minimum()) + pageStep();
    // Without any extent there is nothing to scroll, and the division below would be by zero.
    if (span <= 0) {
        set(0.0, 1.0);
        return;
    }
    const double first = (value() - minimum()) / span;
    set(first, first + pageStep() / span);
}

// Reuses an existing grid, leaving its margins and spacing as they are. A layout of another kind
// is replaced, though the widgets it held stay children of the parent.
void attach_tree_scrollbars(QWidget* parent, QAbstractItemView* view) {
    if (!parent || !view) return;
    auto* grid = qobject_cast<QGridLayout*>(parent->layout());
    if (!grid) {
        delete parent->layout();
        grid = new QGridLayout(parent);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
    }
    view->setParent(parent);
    grid->addWidget(view, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    // The view manages its own bars: the vertical one only while rows are out of view.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// ---------------------------------------------------------------- geometry

std::optional<GeometryText> parse_geometry(const std::string& value) {
    const std::string text = platform::trim_blanks(value);
    if (text.empty()) return std::nullopt;
    // The first sign ends the size. If there is none, the find result is npos and substr takes the
    // entire text.
    const auto size_end = text.find_first_of("+-");
    const std::string size = text.substr(0, size_end);
    const auto x = size.find('x');
    if (x == std::string::npos) return std::nullopt;
    const std::string_view w(size.data(), x);
    const std::string_view h(size.data() + x + 1, size.size() - x - 1);
    if (!all_digits(w) || !all_digits(h)) return std::nullopt;
    auto width = to_int(w);
    auto height = to_int(h);
    if (!width || !height) return std::nullopt;
    GeometryText out{*width, *height, std::nullopt};
    if (size_end == std::string::npos) return out;
    // Position: a sign with digits, twice.
    const std::string rest = text.substr(size_end);
    // The search starts at index 1 to step over the first sign. In "-10+40" it finds index 3, so
    // the x digits are the two characters between the signs.
    const auto second = rest.find_first_of("+-", 1);
    if (second == std::string::npos) return out;
    const std::string_view xs(rest.data() + 1, second - 1);
    const std::string_view ys(rest.data() + second + 1, rest.size() - second - 1);
    if (!all_digits(xs) || !all_digits(ys)) return out;
    auto px = to_int(xs);
    auto py = to_int(ys);
    if (!px || !py) return out;
    out.position = QPoint(rest[0] == '-' ? -*px : *px, rest[second] == '-' ? -*py : *py);
    return out;
}

// Both limits are inclusive, and the position plays no part: a window saved far off screen is
// still usable here and is brought back when the geometry is applied.
bool geometry_is_usable(const std::string& value, int min_width, int min_height) {
    auto parsed = parse_geometry(value);
    return parsed && parsed->width >= min_width && parsed->height >= min_height;
}

std::string resolve_saved_geometry(const std::string& saved, const std::string& fallback, int min_width,
                                   int min_height) {
    return geometry_is_usable(saved, min_width, min_height) ? platform::trim_blanks(saved) : fallback;
}

bool geometry_has_position(const std::string& value) {
    auto parsed = parse_geometry(value);
    return parsed && parsed->position.has_value();
}

// Writes the form that parse_geometry reads. The position includes the window frame but the size
// does not, which matches the move and resize calls in apply_geometry.
std::string geometry_text(const QWidget* window) {
    if (!window) return {};
    const QPoint pos = window->pos();
    return std::to_string(window->width()) + "x" + std::to_string(window->height()) + signed_offset(pos.x()) +
           signed_offset(pos.y());
}

// Leaves the rectangle alone if its title area can still be grabbed, and otherwise centres it on
// the screen it overlaps most. On one 1920x1080 screen, an 800x600 window at (1900, 100) shows
// just 20 pixels of its title strip, so it moves to (560, 240).
QRect fit_onto_screens(const QRect& window, const std::vector<QRect>& screens) {
    if (screens.empty() || window.isEmpty()) return window;
    // Usable when a grip of the title area is on some screen.
    const QRect title_strip(window.left(), window.top(), window.width(), std::min(32, window.height()));
    for (const QRect& screen : screens) {
        const QRect seen = title_strip.intersected(screen);
        // The limits shrink with the window, so one narrower than 120 or lower than 20 pixels can
        // still qualify when it is fully visible.
        if (seen.width() >= std::min(120, window.width()) &&
            seen.height() >= std::min(20, title_strip.height())) {
            return window;
        }
    }
    const QRect* best = &screens.front();
    // Starting below zero lets the first screen win even when no screen overlaps the window. On a
    // tie the earlier screen stays.
    long long best_area = -1;
    for (const QRect& screen : screens) {
        const QRect seen = window.intersected(screen);
        // Widening before the multiplication avoids int overflow for large areas.
        const long long area = seen.isEmpty() ? 0 : static_cast<long long>(seen.width()) * seen.height();
        if (area > best_area) {
            best_area = area;
            best = &screen;
        }
    }
    QRect out(QPoint(0, 0), window.size().boundedTo(best->size()));
    out.moveCenter(best->center());
    // Pins the top left corner inside the screen after centring, so rounding cannot push the title
    // area past the edge.
    out.moveTopLeft(QPoint(std::max(out.left(), best->left()), std::max(out.top(), best->top())));
    return out;
}

namespace {
std::vector<QRect> available_screen_areas() {
    std::vector<QRect> out;
    for (QScreen* screen : QGuiApplication::screens()) out.push_back(screen->availableGeometry());
    return out;
}
}  // namespace

// Unreadable text leaves the window untouched. Without a position just the size changes, and the
// screen check is skipped because the window is not being moved.
void apply_geometry(QWidget* window, const std::string& value) {
    auto parsed = parse_geometry(value);
    if (!window || !parsed) return;
    QRect target(parsed->position.value_or(window->pos()), QSize(parsed->width, parsed->height));
    if (parsed->position) target = fit_onto_screens(target, available_screen_areas());
    window->resize(target.size());
    if (parsed->position) window->move(target.topLeft());
}

QRect keep_inside(const QRect& window, const QRect& area) {
    if (area.isEmpty()) return window;
    QRect out(window.topLeft(), window.size().boundedTo(area.size()));
    out.moveLeft(std::clamp(out.left(), area.left(), area.right() - out.width() + 1));
    out.moveTop(std::clamp(out.top(), area.top(), area.bottom() - out.height() + 1));
    return out;
}

QRect available_area_of(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {
QMargins frame_margins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}
}  // namespace

QSize client_room(const QWidget* window) {
    const QRect available = available_area_of(window);
    if (!window || available.isEmpty()) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = frame_margins(window);
    return available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
}

void keep_on_screen(QWidget* window, QSize wanted_minimum) {
    if (!window) return;
    const QRect available = available_area_of(window);
    if (available.isEmpty()) return;
    const QSize room = client_room(window);
    window->setMinimumSize(wanted_minimum.boundedTo(room));
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QMargins frame = frame_margins(window);
    const QRect inside = keep_inside(window->frameGeometry(), available);
    const QSize client = inside.size().shrunkBy(frame);
    if (client != window->size()) window->resize(client);
    if (inside.topLeft() != window->frameGeometry().topLeft()) window->move(inside.topLeft());
}

void center_window_on_parent(QWidget* window, QWidget* parent, int width, int height) {
    if (!window) return;
    window->ensurePolished();
    if (window->layout()) window->layout()->activate();
    const bool sized = window->testAttribute(Qt::WA_Resized) || window->isVisible();
    // A window given a size keeps it unless its content cannot fit; one without asks its hint.
    const QSize requested = (sized ? window->minimumSizeHint() : window->sizeHint()).expandedTo(QSize(1, 1));
    const QSize current = sized ? window->size() : QSize(0, 0);
    if (!parent) parent = window->parentWidget();
    if (parent) parent = parent->window();

    // The parent as drawn: its size hint is what its content would like, not where it is.
    QScreen* screen = parent && parent->isVisible() ? parent->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QMargins frame = frame_margins(window);
    // Never larger than the screen has room for: the content scrolls instead.
    const QSize room = available.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)
                                           : available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    const int final_w = std::min(std::max({width, current.width(), requested.width()}), room.width());
    const int final_h = std::min(std::max({height, current.height(), requested.height()}), room.height());
    const QRect around = parent && parent->isVisible() ? parent->frameGeometry()
                         : !available.isEmpty()        ? available
                                                       : QRect(0, 0, final_w, final_h);
    const QSize outer = QSize(final_w, final_h).grownBy(frame);
    QRect target(QPoint(around.x() + std::max(0, (around.width() - outer.width()) / 2),
                        around.y() + std::max(0, (around.height() - outer.height()) / 2)),
                 outer);
    target = keep_inside(target, available);
    window->resize(target.size().shrunkBy(frame));
    window->move(target.topLeft());
}

namespace {

// Keeps ui.window.KEY.geometry current: the last change of a burst is written 600 ms later,
// and whatever is pending when the window goes away is written at once.
class GeometryBinding : public QObject {
  public:
    // The window owns this object through the QObject parent, and the store is held by value, so
    // the binding does not depend on the caller's reference staying valid.
    GeometryBinding(QWidget* window, store::ClientStore store, std::string setting_key, int min_w, int min_h)
        : QObject(window),
          window_(window),
          store_(std::move(store)),
          key_(std::move(setting_key)),
          min_w_(min_w),
          min_h_(min_h) {
        timer_.setSingleShot(true);
        timer_.setInterval(GEOMETRY_SAVE_DELAY_MS);
        connect(&timer_, &QTimer::timeout, this, [this] { save(); });
        window->installEventFilter(this);
    }
    // By now the window is being destroyed. Saving uses the text remembered earlier and does not
    // query the window.
    ~GeometryBinding() override { save(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) remember();
        // The frame is known once shown; another monitor has another room.
        if (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal)
            keep_on_screen(window_, QSize(min_w_, min_h_));
        return false;
    }

  private:
    void remember() {
        // Moves and resizes of a hidden window come from setup code and not from the user, so they
        // are not recorded.
        if (!window_ || !window_->isVisible()) return;
        // A maximised or minimised window keeps the normal geometry it had.
        if (window_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))
            return;
        pending_ = geometry_text(window_);
        // Starting a running timer restarts it. Moves at 0, 200 and 400 ms therefore lead to one
        // write, at about 1000 ms.
        timer_.start();
    }

    void save() {
        timer_.stop();
        if (pending_.empty()) return;
        std::string value;
        value.swap(pending_);
        if (!geometry_is_usable(value, min_w_, min_h_)) return;
        try {
            store_.set_setting(key_, value);
        } catch (...) {
            platform::diagnostic_caught("ui", "window size not saved");
            // A busy database only costs the remembered size.
        }
    }

    QPointer<QWidget> window_;
    store::ClientStore store_;
    std::string key_;
    int min_w_;
    int min_h_;
    QTimer timer_;
    std::string pending_;
};

}  // namespace

void bind_window_geometry_persistence(QWidget* window, const store::ClientStore& store,
                                      const std::string& key, const std::string& default_geometry,
                                      int min_width, int min_height) {
    if (!window) return;
    const std::string setting_key = "ui.window." + key + ".geometry";
    std::string saved;
    try {
        saved = store.get_setting(setting_key);
    } catch (...) {
        platform::diagnostic_caught("ui", "window size unreadable");
    }
    const bool usable = geometry_is_usable(saved, min_width, min_height);
    const std::string chosen = usable ? platform::trim_blanks(saved) : default_geometry;
    apply_geometry(window, chosen);
    if (!geometry_has_position(chosen)) center_window_on_parent(window, nullptr, min_width, min_height);
    // On a small or scaled screen the minimum gives way to the room there; pages scroll instead.
    keep_on_screen(window, QSize(min_width, min_height));
    new GeometryBinding(window, store, setting_key, min_width, min_height);
}

QScrollArea* scroll_page(QWidget* content, QWidget* parent) {
    auto* page = new QScrollArea(parent);
    page->setObjectName(content->objectName() + QStringLiteral("_page"));
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setFocusPolicy(Qt::NoFocus);  // Tab goes to the controls, not to the page around them
    page->setProperty(STYLE_PROPERTY, QString::fromLatin1(style::PAGE));
    page->setWidget(content);
    return page;
}

QScrollArea* scroll_dialog_body(QWidget* window, int kept) {
    auto* outer = window ? qobject_cast<QBoxLayout*>(window->layout()) : nullptr;
    if (!outer) return nullptr;
    auto* content = new QWidget;
    content->setObjectName(window->objectName() + QStringLiteral("_body"));
    auto* inner = new QBoxLayout(outer->direction(), content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(outer->spacing());
    const int moved = std::max(0, outer->count() - kept);
    for (int i = 0; i < moved; ++i) {
        const int stretch = outer->stretch(0);
        QLayoutItem* item = outer->takeAt(0);
        if (QWidget* widget = item->widget()) {
            inner->addWidget(widget, stretch, item->alignment());
            delete item;
        } else if (QLayout* layout = item->layout()) {
            layout->setParent(nullptr);
            inner->addLayout(layout, stretch);
        } else {
            inner->addItem(item);
            if (stretch) inner->setStretch(inner->count() - 1, stretch);
        }
    }
    QScrollArea* page = scroll_page(content, window);
    outer->insertWidget(0, page, 1);
    return page;
}

// ---------------------------------------------------------------- column widths

std::string encode_column_widths(const std::map<std::string, int>& widths) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, width] : widths) {
        if (!first) out += ", ";
        first = false;
        // Dumping the key as JSON escapes quotes and control characters, and the replace handler
        // keeps invalid UTF-8 from throwing.
        out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ": ";
        out += std::to_string(std::max(width, MIN_COLUMN_WIDTH));
    }
    return out + "}";
}

// Reads leniently and entry by entry: an unknown column, an unsupported type or a bad number skips
// that entry and keeps the others. Text that is not a JSON object gives an empty map.
std::map<std::string, int> decode_column_widths(const std::string& value,
                                                const std::set<std::string>& allowed) {
    std::map<std::string, int> out;
    const std::string text = platform::trim_blanks(value).empty() ? std::string("{}") : value;
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return out;
    for (const auto& [key, width] : parsed.items()) {
        if (!allowed.count(key)) continue;
        std::optional<long long> number;
        if (width.is_number_integer()) {
            number = width.get<long long>();
        } else if (width.is_number_float()) {
            const double d = width.get<double>();
            // The range check comes before the cast because converting a non-finite or huge double
            // to an integer is undefined. A width of 80.9 becomes 80.
            if (std::isfinite(d) && std::abs(d) < 1e12) number = static_cast<long long>(std::trunc(d));
        } else if (width.is_string()) {
            std::string t = platform::trim_blanks(width.get<std::string>());
            if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
                const bool negative = t[0] == '-';
                t = t.substr(1);
                // At most 11 digits reach stoll, which always fit a long long, so it cannot throw
                // here.
                if (all_digits(t) && t.size() < 12) number = (negative ? -1 : 1) * std::stoll(t);
            } else if (all_digits(t) && t.size() < 12) {
                number = std::stoll(t);
            }
        }
        // The value is still a long long here, so the upper limit is tested before narrowing to
        // int. A width of 19 is dropped, not raised to 20.
        if (number && *number >= MIN_COLUMN_WIDTH && *number <= std::numeric_limits<int>::max()) {
            out[key] = static_cast<int>(*number);
        }
    }
    return out;
}

// Gives null for a null view and for view types other than tree and table, which makes the width
// binding do nothing.
QHeaderView* horizontal_header_of(QAbstractItemView* view) {
    if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->header();
    if (auto* table = qobject_cast<QTableView*>(view)) return table->horizontalHeader();
    return nullptr;
}

// The result is indexed by logical section, so reordering columns on screen does not mix up their
// widths. Columns that share an id also share one stored width.
std::vector<std::string> column_ids(QAbstractItemView* view) {
    std::vector<std::string> out;
    if (!view || !view->model()) return out;
    const auto* model = view->model();
    for (int section = 0; section < model->columnCount(); ++section) {
        QVariant id = model->headerData(section, Qt::Horizontal, COLUMN_ID_ROLE);
        if (!id.isValid() || id.toString().isEmpty())
            id = model->headerData(section, Qt::Horizontal, Qt::DisplayRole);
        out.push_back(id.toString().toStdString());
    }
    return out;
}

namespace {

// Widths are followed as they change, so the last ones can be written even while the
// view is being torn down; a left-button release writes them, as does the view's end.
class ColumnWidthBinding : public QObject {
  public:
    ColumnWidthBinding(QAbstractItemView* view, QHeaderView* header, store::ClientStore store,
                       std::string key)
        : QObject(view),
          header_(header),
          store_(std::move(store)),
          key_(std::move(key)),
          ids_(column_ids(view)) {
        for (int i = 0; i < static_cast<int>(ids_.size()); ++i) {
            if (!header->isSectionHidden(i)) widths_[ids_[static_cast<size_t>(i)]] = header->sectionSize(i);
        }
        connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
            if (header_ && header_->property(COLUMN_FITTING_PROPERTY).toBool()) return;
            if (logical >= 0 && logical < static_cast<int>(ids_.size()) && size > 0) {
                widths_[ids_[static_cast<size_t>(logical)]] = size;
            }
        });
        header->viewport()->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    ~ColumnWidthBinding() override { save(); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            save();
        }
        return false;
    }

  private:
    void save() {
        if (widths_.empty()) return;
        try {
            store_.set_setting(key_, encode_column_widths(widths_));
        } catch (...) {
            platform::diagnostic_caught("ui", "column widths not saved");
        }
    }

    QPointer<QHeaderView> header_;
    store::ClientStore store_;
    std::string key_;
    std::vector<std::string> ids_;
    std::map<std::string, int> widths_;
};

}  // namespace

void bind_tree_column_width_persistence(const store::ClientStore& store, QAbstractItemView* view,
                                        const std::string& key) {
    QHeaderView* header = horizontal_header_of(view);
    if (!header) return;
    const std::string setting_key = "ui.table." + key + ".columns";
    const std::vector<std::string> ids = column_ids(view);
    const std::set<std::string> allowed(ids.begin(), ids.end());
    std::map<std::string, int> stored;
    try {
        stored = decode_column_widths(store.get_setting(setting_key), allowed);
    } catch (...) {
        platform::diagnostic_caught("ui", "column widths unreadable");
    }
    // Narrow columns down to the stored minimum must stay possible.
    header->setMinimumSectionSize(std::min(header->minimumSectionSize(), MIN_COLUMN_WIDTH));
    for (int i = 0; i < static_cast<int>(ids.size()); ++i) {
        auto it = stored.find(ids[static_cast<size_t>(i)]);
        if (it != stored.end()) header->resizeSection(i, it->second);
    }
    new ColumnWidthBinding(view, header, store, setting_key);
}

// ---------------------------------------------------------------- other

bool post_combobox_dropdown(QComboBox* combo) {
    if (!combo || !combo->isEnabled() || combo->count() == 0) return false;
    auto is_open = [combo] { return combo->view() && combo->view()->isVisible(); };
    combo->showPopup();
    if (is_open()) return true;
    // The keyboard way of the standard combobox.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F4, Qt::NoModifier);
    QApplication::sendEvent(combo, &press);
    return is_open();
}

// An unknown count is treated as 0 and gives 2 rows, 4 subjects give 4, and 9 give 6.
int subject_table_visible_rows(std::optional<int> subject_count) {
    return std::clamp(subject_count.value_or(0), 2, 6);
}

}  // namespace vantora::ui
