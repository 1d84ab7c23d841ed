/*
 * Reformats a timestamp text for display in China time. The text is trimmed, a closing Z becomes a
 * zero offset, and a strict ISO parser walks it with a cursor. A time with an offset is moved to
 * UTC and then to the China zone, while one without an offset is shown as written. Text the parser
 * refuses is not dropped: it is tidied and cut to the usual display length.
 */
#include "invoice_rules/line_rules.h"
#include "invoice_rules/text.h"
#include "invoice_rules/time_zone.h"

#include <chrono>
#include <cstdio>

namespace vantora::invoice_rules {
namespace {

using namespace std::chrono;

// An empty offset means the text named none, which differs from a zero offset: only a present one
// triggers conversion.
struct ParsedTime {
    local_seconds local;
    std::optional<seconds> offset;
};

// Reads left to right over text it does not own, so the text must outlive it. The position never
// passes the end, which keeps the subtraction in number() from wrapping.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool accept(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    bool digit_next() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    // Exactly `width` ASCII digits.
    std::optional<int> number(std::size_t width) {
        // On failure the position does not move, because it advances only after all the digits
        // were checked.
        if (text_.size() - pos_ < width) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += width;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// HH[:MM[:SS[.ffffff]]] or HHMM[SS] of an offset, without the sign.
std::optional<seconds> parse_offset(Cursor& cursor) {
    const auto h = cursor.number(2);
    if (!h) return std::nullopt;
    int minutes = 0, secs = 0;
    // The first separator fixes the style for the rest. "+08:00:30" and "+080030" both parse, but
    // in "+08:0030" the last two digits stay unread and the caller's end check refuses the text.
    const bool extended = cursor.accept(':');
    if (extended || cursor.digit_next()) {
        const auto m = cursor.number(2);
        if (!m) return std::nullopt;
        minutes = *m;
        if (extended ? cursor.accept(':') : cursor.digit_next()) {
            const auto s = cursor.number(2);
            if (!s) return std::nullopt;
            secs = *s;
            if (extended && cursor.accept('.')) {
                if (!cursor.digit_next()) return std::nullopt;
                while (cursor.digit_next()) cursor.number(1);
            }
        }
    }
    if (*h > 23 || minutes > 59 || secs > 59) return std::nullopt;
    return hours(*h) + std::chrono::minutes(minutes) + seconds(secs);
}

// A date, or a date and a time of day with optional seconds, fraction and offset.
std::optional<ParsedTime> parse_iso_time(std::string_view text) {
    Cursor cursor(text);
    const auto y = cursor.number(4);
    if (!y || !cursor.accept('-')) return std::nullopt;
    const auto m = cursor.number(2);
    if (!m || !cursor.accept('-')) return std::nullopt;
    const auto d = cursor.number(2);
    if (!d) return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
    // ok() refuses days the calendar lacks, such as 30 February; year 0000 is refused separately
    // because chrono accepts it.
    if (*y < 1 || !date.ok()) return std::nullopt;
    ParsedTime parsed{local_days(date), std::nullopt};
    // A bare date stands for midnight, so "2024-05-01" is shown as "2024-05-01 00:00".
    if (cursor.at_end()) return parsed;

    if (!cursor.accept('T') && !cursor.accept(' ')) return std::nullopt;
    const auto hh = cursor.number(2);
    if (!hh || !cursor.accept(':')) return std::nullopt;
    const auto mm = cursor.number(2);
    if (!mm) return std::nullopt;
    int ss = 0;
    if (cursor.accept(':')) {
        const auto s = cursor.number(2);
        if (!s) return std::nullopt;
        ss = *s;
        if (cursor.accept('.') || cursor.accept(',')) {
            if (!cursor.digit_next()) return std::nullopt;
            while (cursor.digit_next()) cursor.number(1);  // shown without the fraction
        }
    }
    // 24:00 and a leap second of 60 are refused here and end up in the caller's plain-text path.
    if (*hh > 23 || *mm > 59 || ss > 59) return std::nullopt;
    parsed.local += hours(*hh) + minutes(*mm) + seconds(ss);

    if (cursor.peek('+') || cursor.peek('-')) {
        const bool negative = cursor.peek('-');
        cursor.accept(negative ? '-' : '+');
        const auto offset = parse_offset(cursor);
        if (!offset) return std::nullopt;
        parsed.offset = negative ? -*offset : *offset;
    }
    // Leftover characters, such as a zone name, make the whole parse fail rather than being
    // ignored.
    if (!cursor.at_end()) return std::nullopt;
    return parsed;
}

std::string format_local(local_seconds time, bool include_seconds) {
    // floor rounds down even before 1970, where rounding toward zero would give a negative time of
    // day.
    const auto day_start = floor<days>(time);
    const year_month_day date{day_start};
    const hh_mm_ss clock{time - day_start};
    char buffer[64];
    if (include_seconds) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                      int(clock.minutes().count()), int(clock.seconds().count()));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                      int(clock.minutes().count()));
    }
    return buffer;
}

}  // namespace

std::string format_client_datetime(std::string_view value, bool include_seconds) {
    std::string text(trim_text(value));
    if (text.empty()) return {};
    if (text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");

    if (const auto parsed = parse_iso_time(text)) {
        local_seconds shown = parsed->local;
        if (parsed->offset) {
            // Subtracting the offset gives UTC: 10:00 at +09:00 is 01:00 UTC. With a zone offset
            // of eight hours it is then shown as 09:00.
            const sys_seconds instant{parsed->local.time_since_epoch() - *parsed->offset};
            shown = local_seconds{(instant + china_time_zone().offset_at(instant)).time_since_epoch()};
        }
        return format_local(shown, include_seconds);
    }
    for (char& c : text) {
        if (c == 'T') c = ' ';
    }
    // 19 is the length of "2024-05-01 10:00:00" and 16 the length without seconds, so
    // "2024-05-01T10:00 GMT" still reads "2024-05-01 10:00".
    return std::string(first_characters(text, include_seconds ? 19 : 16));
}

}  // namespace vantora::invoice_rules
