/*
 * Parses a TZif file into transition instants, a type index per transition and an offset per type,
 * then answers which UTC offset holds at an instant. load_file checks sizes, ordering and indexes
 * once while reading, so that offset_at can search and index without checks of its own.
 * load_system tries folders in turn, and china_time_zone keeps the first result, or a fixed
 * offset, for the life of the process.
 */
#include "invoice_rules/time_zone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vantora::invoice_rules {
namespace {

// A cursor over bytes it does not own. The reading methods do not check bounds: the caller must
// first ask has() for the whole stretch it is about to read.
class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    // Subtracting keeps a huge n from overflowing, and holds as long as pos_ never passes the end.
    bool has(std::size_t n) const { return data_.size() - pos_ >= n; }
    std::int64_t big_endian(std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(data_[pos_ + i]);
        pos_ += width;
        // Four-byte values are signed in the file, so FF FF FF FF must become -1 and not
        // 4294967295; offsets west of UTC depend on it.
        if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return static_cast<std::int64_t>(value);
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(data_[pos_++]); }
    void skip(std::size_t n) { pos_ += n; }
    std::string_view rest() const { return data_.substr(pos_); }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

struct Header {
    char version = 0;
    std::size_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

std::optional<Header> read_header(Reader& reader) {
    // The header is 44 bytes: 4 of magic, 1 of version, 15 reserved and six 4-byte counts. The
    // skip of 20 below lands on the counts.
    if (!reader.has(44)) return std::nullopt;
    const std::string_view magic = reader.rest().substr(0, 4);
    if (magic != "TZif") return std::nullopt;
    Header header;
    header.version = reader.rest()[4];
    reader.skip(20);
    // The pointers follow the order of the counts in the file; reordering them would silently swap
    // the sizes.
    std::size_t* counts[] = {&header.isutcnt, &header.isstdcnt, &header.leapcnt,
                             &header.timecnt, &header.typecnt,  &header.charcnt};
    for (std::size_t* count : counts) {
        const std::int64_t value = reader.big_endian(4);
        // The cap also keeps the products in data_size far from overflowing.
        if (value < 0 || value > 1'000'000) return std::nullopt;
        *count = static_cast<std::size_t>(value);
    }
    // offset_at falls back on the first type, so at least one must exist.
    if (header.typecnt == 0) return std::nullopt;
    return header;
}

// Bytes of the data block after a header. With 4-byte times, 2 transitions, 2 types and 8 name
// characters it is 8 + 2 + 12 + 8 = 30.
std::size_t data_size(const Header& h, std::size_t time_width) {
    return h.timecnt * time_width + h.timecnt + h.typecnt * 6 + h.charcnt + h.leapcnt * (time_width + 4) +
           h.isstdcnt + h.isutcnt;
}

constexpr std::int32_t MAX_FOOTER_OFFSET = 25 * 3600;

// The standard offset of a rule text such as "CST-8" (POSIX counts hours west of UTC); nullopt
// for rules with daylight saving, whose offset then comes from the last transition.
std::optional<std::int32_t> footer_standard_offset(std::string_view rule) {
    std::size_t pos = 0;
    // A quoted name such as the one in "<+08>-8" may hold digits and signs, so the offset starts
    // only after the closing bracket.
    if (pos < rule.size() && rule[pos] == '<') {
        pos = rule.find('>');
        if (pos == std::string_view::npos) return std::nullopt;
        ++pos;
    } else {
        while (pos < rule.size() && std::isalpha(static_cast<unsigned char>(rule[pos]))) ++pos;
        if (pos < 3) return std::nullopt;
    }
    int sign = 1;
    if (pos < rule.size() && (rule[pos] == '+' || rule[pos] == '-')) sign = rule[pos++] == '-' ? -1 : 1;
    std::int32_t seconds = 0;
    for (int field = 0; field < 3; ++field) {
        if (field > 0) {
            if (pos >= rule.size() || rule[pos] != ':') break;
            ++pos;
        }
        std::int32_t value = 0;
        const std::size_t start = pos;
        // Three digits at most keep value under 1000, so the sum of the fields fits in 32 bits.
        while (pos < rule.size() && std::isdigit(static_cast<unsigned char>(rule[pos])) && pos - start < 3)
            value = value * 10 + (rule[pos++] - '0');
        if (pos == start) return std::nullopt;
        seconds += value * (field == 0 ? 3600 : field == 1 ? 60 : 1);
    }
    // Text left over means a daylight saving part, as in "EST5EDT,M3.2.0,M11.1.0", which stops
    // here at "EDT".
    if (pos != rule.size()) return std::nullopt;
    // "CST-8" has sign -1 and 28800 seconds, giving +28800 east of UTC; "IST-5:30" gives 18000 +
    // 1800 = 19800.
    return -sign * seconds;
}

}  // namespace

std::optional<TimeZoneRules> TimeZoneRules::load_file(const std::string& name,
                                                      const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() > 1'000'000) return std::nullopt;

    // The reader only views data, which must stay alive and unchanged until parsing ends.
    Reader reader(data);
    auto header = read_header(reader);
    if (!header) return std::nullopt;
    std::size_t time_width = 4;
    if (header->version >= '2') {
        // Version 2 and later repeat the data with 64-bit times; the first block is skipped.
        const std::size_t skip = data_size(*header, 4);
        if (!reader.has(skip)) return std::nullopt;
        reader.skip(skip);
        header = read_header(reader);
        if (!header) return std::nullopt;
        time_width = 8;
    }
    // This one check covers the unchecked reads of transitions, types and offsets below.
    if (!reader.has(data_size(*header, time_width))) return std::nullopt;

    TimeZoneRules rules;
    rules.name_ = name;
    rules.transitions_.reserve(header->timecnt);
    for (std::size_t i = 0; i < header->timecnt; ++i) {
        rules.transitions_.push_back(reader.big_endian(time_width));
        // offset_at uses a binary search, so the instants must rise strictly; a repeated one
        // rejects the file.
        if (i > 0 && rules.transitions_[i] <= rules.transitions_[i - 1]) return std::nullopt;
    }
    for (std::size_t i = 0; i < header->timecnt; ++i) {
        rules.transition_types_.push_back(reader.byte());
        // offset_at indexes type_offsets_ with this value unchecked.
        if (rules.transition_types_.back() >= header->typecnt) return std::nullopt;
    }
    for (std::size_t i = 0; i < header->typecnt; ++i) {
        const auto offset = reader.big_endian(4);
        if (offset <= -26 * 3600 || offset >= 26 * 3600) return std::nullopt;
        rules.type_offsets_.push_back(static_cast<std::int32_t>(offset));
        reader.skip(2);  // daylight flag, abbreviation index
    }
    // Moves past the unused tables to the footer, which sits between two newlines.
    reader.skip(header->charcnt + header->leapcnt * (time_width + 4) + header->isstdcnt + header->isutcnt);

    if (time_width == 8) {
        const std::string_view rest = reader.rest();
        if (rest.size() >= 2 && rest.front() == '\n') {
            const std::size_t end = rest.find('\n', 1);
            if (end != std::string_view::npos) {
                // No zone is a day or more away from UTC; such a rule is a damaged file, and the
                // fixed +8 of a missing database serves better than it.
                const auto offset = footer_standard_offset(rest.substr(1, end - 1));
                // "CST-26" gives 93600, above the limit of 90000, and rejects the whole file
                // instead of just dropping its rule.
                if (offset && (*offset < -MAX_FOOTER_OFFSET || *offset > MAX_FOOTER_OFFSET))
                    return std::nullopt;
                rules.footer_offset_ = offset;
            }
        }
    }
    return rules;
}

std::optional<TimeZoneRules> TimeZoneRules::load_system(const std::string& name) {
    std::vector<std::filesystem::path> folders;
    if (const char* tzdir = std::getenv("TZDIR"); tzdir && *tzdir) folders.emplace_back(tzdir);
    folders.emplace_back("/usr/share/zoneinfo");
    folders.emplace_back("/usr/lib/zoneinfo");
    folders.emplace_back("/usr/share/lib/zoneinfo");
    for (const auto& folder : folders) {
        // A malformed file counts like a missing one, and the next folder is tried.
        if (auto rules = load_file(name, folder / name)) return rules;
    }
    return std::nullopt;
}

TimeZoneRules TimeZoneRules::fixed(const std::string& name, std::chrono::seconds offset) {
    TimeZoneRules rules;
    rules.name_ = name;
    rules.type_offsets_.push_back(static_cast<std::int32_t>(offset.count()));
    // With no transitions, offset_at returns this value for every instant.
    rules.footer_offset_ = static_cast<std::int32_t>(offset.count());
    return rules;
}

std::chrono::seconds TimeZoneRules::offset_at(std::chrono::sys_seconds instant) const {
    const std::int64_t t = instant.time_since_epoch().count();
    if (transitions_.empty()) return std::chrono::seconds(footer_offset_.value_or(type_offsets_.front()));
    if (t < transitions_.front()) return std::chrono::seconds(type_offsets_.front());
    if (t >= transitions_.back() && footer_offset_) return std::chrono::seconds(*footer_offset_);
    // A transition applies from its own instant on. With transitions 100 and 200, t = 100 finds
    // 200, and one step back gives index 0. The early return for times before the first transition
    // keeps that step from going below zero.
    const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
    const auto index = static_cast<std::size_t>(it - transitions_.begin()) - 1;
    return std::chrono::seconds(type_offsets_[transition_types_[index]]);
}

const TimeZoneRules& china_time_zone() {
    // Loaded on first use, with initialization that is safe across threads; later changes to TZDIR
    // or the database are not picked up.
    static const TimeZoneRules zone = [] {
        if (auto rules = TimeZoneRules::load_system(CHINA_TIMEZONE)) return *rules;
        return TimeZoneRules::fixed(CHINA_TIMEZONE, std::chrono::hours(8));
    }();
    return zone;
}

}  // namespace vantora::invoice_rules
