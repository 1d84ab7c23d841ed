/*
 * Converts between time points and ISO 8601 text. iso_utc writes one fixed UTC form;
 * parse_iso_time reads that form and looser ones by moving a small cursor through the trimmed text
 * field by field. A field out of range or a leftover character makes the whole result empty, so
 * callers never get a partly read time.
 */
#include "store/iso_time.h"

#include "store/record_text.h"

#include <cstdio>

namespace vantora::store {
namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    // Gives '\0' at the end, which lets accept and digit_next be called there without a bounds
    // check.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool accept(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Exactly `count` decimal digits.
    std::optional<int> digits(int count) {
        // The position moves only on success, so a failed read consumes nothing.
        if (text_.size() - pos_ < static_cast<std::size_t>(count)) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        return value;
    }
    bool digit_next() const { return peek() >= '0' && peek() <= '9'; }
    // Has no bounds check: call it only after digit_next() returned true.
    int take_digit() { return text_[pos_++] - '0'; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string iso_utc(SystemTime time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative for times before 1970.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day ymd(day);
    const hh_mm_ss hms(micros - day);
    char buf[48];
    // Fixed widths and a fixed offset make the texts of four-digit years sort in time order.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%06lld+00:00",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
    return buf;
}

std::optional<SystemTime> parse_iso_time(std::string_view text) {
    using namespace std::chrono;
    const std::string trimmed = trim_blanks(text);
    Reader in(trimmed);
    const auto y = in.digits(4);
    if (!y || !in.accept('-')) return std::nullopt;
    const auto mo = in.digits(2);
    if (!mo || !in.accept('-')) return std::nullopt;
    const auto d = in.digits(2);
    if (!d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Refuses days the month does not have, such as 2026-02-30.
    if (!date.ok()) return std::nullopt;
    microseconds time_of_day{0};
    minutes offset{0};
    // A date alone means midnight UTC.
    if (!in.done()) {
        if (!in.accept('T') && !in.accept('t') && !in.accept(' ')) return std::nullopt;
        const auto h = in.digits(2);
        if (!h || *h > 23 || !in.accept(':')) return std::nullopt;
        const auto mi = in.digits(2);
        if (!mi || *mi > 59) return std::nullopt;
        int s = 0;
        long long micros = 0;
        if (in.accept(':')) {
            const auto sec = in.digits(2);
            if (!sec || *sec > 59) return std::nullopt;
            s = *sec;
            if (in.accept('.') || in.accept(',')) {
                if (!in.digit_next()) return std::nullopt;
                // The first digit counts 100000 microseconds, so ".5" gives 500000. After six
                // digits the scale is 0, so further digits are read but dropped without rounding.
                long long scale = 100000;
                while (in.digit_next()) {
                    micros += in.take_digit() * scale;
                    scale /= 10;
                }
            }
        }
        time_of_day = hours{*h} + minutes{*mi} + seconds{s} + microseconds{micros};
        // "Z" leaves the offset at zero, as does a time without any offset.
        if (in.accept('Z') || in.accept('z')) {
        } else if (in.peek() == '+' || in.peek() == '-') {
            const int sign = in.peek() == '-' ? -1 : 1;
            in.accept(in.peek());
            const auto oh = in.digits(2);
            if (!oh || *oh > 23) return std::nullopt;
            int om = 0;
            if (!in.done()) {
                // The colon is optional and so are the minutes: "+08:00", "+0800" and "+08" all
                // mean 480 minutes.
                in.accept(':');
                const auto m = in.digits(2);
                if (!m || *m > 59) return std::nullopt;
                om = *m;
            }
            offset = sign * (hours{*oh} + minutes{om});
        }
        // Refuses trailing text such as "10:30 UTC".
        if (!in.done()) return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 01:00+08:00 is 17:00 on the previous day.
    return SystemTime{sys_days{date}.time_since_epoch() + time_of_day - offset};
}

}  // namespace vantora::store
