#include "tax_site/pdf_text.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace vantora::tax_site {
namespace {

// Bounds against damaged or hostile files: nesting, references followed, bytes inflated.
constexpr int MAX_DEPTH = 64;
constexpr int MAX_FORM_DEPTH = 8;
constexpr std::size_t MAX_INFLATED = 64u << 20;
constexpr long MAX_RANGE = 65536;

struct Value {
    enum class Kind { none, number, name, string, ref, keyword, array, dict, close };
    Kind kind = Kind::none;
    double number = 0;
    std::string text;  // name (without "/"), string bytes, keyword
    int ref = 0;
    std::vector<Value> items;       // array items; dict values
    std::vector<std::string> keys;  // dict keys, beside their values in items

    bool is(Kind k) const { return kind == k; }
    bool is_keyword(std::string_view word) const { return kind == Kind::keyword && text == word; }
    const Value* get(std::string_view key) const {
        if (kind != Kind::dict) return nullptr;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PDF's token syntax, shared by the file's objects, content streams and ToUnicode tables.
class Lexer {
  public:
    explicit Lexer(std::string_view text, std::size_t pos = 0) : s_(text), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    bool at_end() {
        skip_space();
        return pos_ >= s_.size();
    }
    // One value: arrays and dictionaries whole, "n g R" as a reference.
    Value next(int depth = 0) {
        skip_space();
        Value v;
        if (pos_ >= s_.size() || depth > MAX_DEPTH) {
            pos_ = s_.size();
            return v;
        }
        const char c = s_[pos_];
        if (c == '(') return literal_string();
        if (c == '<' && peek(1) == '<') {
            pos_ += 2;
            return dictionary(depth);
        }
        if (c == '<') return hex_string();
        if (c == '>' && peek(1) == '>') {
            pos_ += 2;
            v.kind = Value::Kind::close;
            return v;
        }
        if (c == '[') {
            ++pos_;
            v.kind = Value::Kind::array;
            for (Value item = next(depth + 1); !item.is(Value::Kind::close) && !item.is(Value::Kind::none);
                 item = next(depth + 1))
                v.items.push_back(std::move(item));
            return v;
        }
        if (c == ']' || c == ')' || c == '>' || c == '{' || c == '}') {
            ++pos_;
            v.kind = c == ']' ? Value::Kind::close : Value::Kind::keyword;
            v.text = std::string(1, c);
            return v;
        }
        if (c == '/') return name();
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return number_or_ref();
        v.kind = Value::Kind::keyword;
        while (pos_ < s_.size() && is_regular(s_[pos_])) v.text += s_[pos_++];
        return v;
    }
    void skip_space() {
        while (pos_ < s_.size()) {
            if (is_space(s_[pos_])) {
                ++pos_;
            } else if (s_[pos_] == '%') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
    }
    // Past an inline image's data: up to the "EI" that stands alone.
    void skip_inline_image() {
        for (std::size_t at = s_.find("EI", pos_); at != std::string_view::npos; at = s_.find("EI", at + 1)) {
            const bool alone_before = at > 0 && is_space(s_[at - 1]);
            const bool alone_after = at + 2 >= s_.size() || !is_regular(s_[at + 2]);
            if (alone_before && alone_after) {
                pos_ = at + 2;
                return;
            }
        }
        pos_ = s_.size();
    }

  private:
    char peek(std::size_t ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    Value dictionary(int depth) {
        Value v;
        v.kind = Value::Kind::dict;
        while (true) {
            Value key = next(depth + 1);
            if (!key.is(Value::Kind::name)) break;  // ">>", the end, or damage
            v.keys.push_back(key.text);
            v.items.push_back(next(depth + 1));
        }
        return v;
    }
    Value name() {
        Value v;
        v.kind = Value::Kind::name;
        ++pos_;
        while (pos_ < s_.size() && is_regular(s_[pos_])) {
            const char c = s_[pos_++];
            if (c == '#' && pos_ + 1 < s_.size() && hex_value(s_[pos_]) >= 0 &&
                hex_value(s_[pos_ + 1]) >= 0) {
                v.text += static_cast<char>(hex_value(s_[pos_]) * 16 + hex_value(s_[pos_ + 1]));
                pos_ += 2;
            } else {
                v.text += c;
            }
        }
        return v;
    }
    Value hex_string() {
        Value v;
        v.kind = Value::Kind::string;
        ++pos_;
        int high = -1;
        while (pos_ < s_.size() && s_[pos_] != '>') {
            const int d = hex_value(s_[pos_++]);
            if (d < 0) continue;
            if (high < 0) {
                high = d;
            } else {
                v.text += static_cast<char>(high * 16 + d);
                high = -1;
            }
        }
        if (high >= 0) v.text += static_cast<char>(high * 16);
        if (pos_ < s_.size()) ++pos_;
        return v;
    }
    Value literal_string() {
        Value v;
        v.kind = Value::Kind::string;
        ++pos_;
        int open = 1;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '(') {
                ++open;
            } else if (c == ')') {
                if (--open == 0) break;
            } else if (c == '\\' && pos_ < s_.size()) {
                c = s_[pos_++];
                switch (c) {
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case '\r':
                        if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
                        continue;
                    case '\n':
                        continue;
                    default:
                        if (c >= '0' && c <= '7') {
                            int code = c - '0';
                            for (int i = 0; i < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7';
                                 ++i)
                                code = code * 8 + (s_[pos_++] - '0');
                            c = static_cast<char>(code);
                        }
                }
            }
            v.text += c;
        }
        return v;
    }
    Value number_or_ref() {
        Value v;
        v.kind = Value::Kind::number;
        const std::size_t start = pos_;
        if (s_[pos_] == '+' || s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.')) ++pos_;
        const std::string text(s_.substr(start, pos_ - start));
        v.number = std::strtod(text.c_str(), nullptr);
        const bool whole = text.find_first_of(".+-") == std::string::npos && !text.empty();
        if (!whole) return v;
        // "n g R": two whole numbers and R make a reference; anything else is left for the next read.
        const std::size_t after_first = pos_;
        skip_space();
        std::size_t gen_start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ > gen_start && (pos_ >= s_.size() || !is_regular(s_[pos_]) || s_[pos_] == 'R')) {
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == 'R' && (pos_ + 1 >= s_.size() || !is_regular(s_[pos_ + 1]))) {
                ++pos_;
                v.kind = Value::Kind::ref;
                v.ref = static_cast<int>(v.number);
                return v;
            }
        }
        pos_ = after_first;
        return v;
    }

    std::string_view s_;
    std::size_t pos_;
};

std::optional<std::string> inflate_bytes(std::string_view data) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK && out.size() < MAX_INFLATED) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Some writers end a stream with bytes zlib refuses; what came before them still reads.
    if (status != Z_STREAM_END && out.empty()) return std::nullopt;
    return out;
}

std::string utf8_of_code_point(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string utf8_of_utf16be(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit =
            (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low =
                (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        out += utf8_of_code_point(unit);
    }
    return out;
}

std::uint32_t code_of(const std::string& bytes, std::size_t at, std::size_t length) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length; ++i) code = (code << 8) | static_cast<unsigned char>(bytes[at + i]);
    return code;
}

// How a font's string bytes become text.
struct Font {
    bool readable = true;                // a composite font without ToUnicode is not
    std::set<std::size_t> code_lengths;  // bytes per code; empty: pass the bytes through
    std::map<std::pair<std::size_t, std::uint32_t>, std::string> unicode;

    std::string decode(const std::string& bytes) const {
        if (!readable) return {};
        if (code_lengths.empty()) return bytes;
        std::string out;
        for (std::size_t i = 0; i < bytes.size();) {
            bool matched = false;
            for (std::size_t length : code_lengths) {
                if (i + length > bytes.size()) break;
                const auto found = unicode.find({length, code_of(bytes, i, length)});
                if (found == unicode.end()) continue;
                out += found->second;
                i += length;
                matched = true;
                break;
            }
            if (!matched) i += *code_lengths.begin();
        }
        return out;
    }
};

void read_to_unicode(const std::string& cmap, bool composite, Font& font) {
    Lexer lexer(cmap);
    auto add = [&font](std::size_t length, std::uint32_t code, const std::string& text) {
        font.unicode[{length, code}] = text;
        font.code_lengths.insert(length);
    };
    while (!lexer.at_end()) {
        const Value v = lexer.next();
        if (!v.is(Value::Kind::keyword)) continue;
        if (v.text == "begincodespacerange") {
            for (Value low = lexer.next(); low.is(Value::Kind::string); low = lexer.next()) {
                lexer.next();
                if (!low.text.empty() && low.text.size() <= 4) font.code_lengths.insert(low.text.size());
            }
        } else if (v.text == "beginbfchar") {
            for (Value code = lexer.next(); code.is(Value::Kind::string); code = lexer.next()) {
                const Value text = lexer.next();
                if (text.is(Value::Kind::string) && !code.text.empty() && code.text.size() <= 4)
                    add(code.text.size(), code_of(code.text, 0, code.text.size()),
                        utf8_of_utf16be(text.text));
            }
        } else if (v.text == "beginbfrange") {
            for (Value low = lexer.next(); low.is(Value::Kind::string); low = lexer.next()) {
                const Value high = lexer.next();
                const Value target = lexer.next();
                if (!high.is(Value::Kind::string) || low.text.size() != high.text.size() ||
                    low.text.empty() || low.text.size() > 4)
                    continue;
                const std::uint32_t first = code_of(low.text, 0, low.text.size());
                const std::uint32_t last = code_of(high.text, 0, high.text.size());
                if (last < first || static_cast<long>(last - first) >= MAX_RANGE) continue;
                for (std::uint32_t code = first; code <= last; ++code) {
                    std::string text;
                    if (target.is(Value::Kind::array)) {
                        if (code - first >= target.items.size()) break;
                        text = utf8_of_utf16be(target.items[code - first].text);
                    } else if (target.is(Value::Kind::string) && target.text.size() >= 2) {
                        // The last UTF-16 unit counts up through the range.
                        std::string units = target.text;
                        std::uint32_t tail = code_of(units, units.size() - 2, 2) + (code - first);
                        units[units.size() - 2] = static_cast<char>((tail >> 8) & 0xFF);
                        units[units.size() - 1] = static_cast<char>(tail & 0xFF);
                        text = utf8_of_utf16be(units);
                    }
                    add(low.text.size(), code, text);
                }
            }
        }
    }
    if (font.code_lengths.empty()) font.code_lengths.insert(composite ? 2 : 1);
}

class Document {
  public:
    explicit Document(const std::string& bytes) : bytes_(bytes) {
        read_objects();
        read_object_streams();
    }

    std::string visible_text() {
        std::string out;
        for (int page : pages()) {
            const Value* resources = inherited(objects_[page].value, "Resources");
            const Value* contents = objects_[page].value.get("Contents");
            if (!contents) continue;
            std::string content;
            const Value& resolved = resolve(*contents);
            if (resolved.is(Value::Kind::array)) {
                for (const auto& part : resolved.items)
                    if (auto data = stream_of(part)) content += *data + "\n";
            } else if (auto data = stream_of(*contents)) {
                content = *data;
            }
            draw(content, resources ? &resolve(*resources) : nullptr, 0, out);
            if (!out.empty() && out.back() != '\n') out += '\n';
        }
        return out;
    }

  private:
    struct Object {
        Value value;
        std::string_view raw_stream;
        bool has_stream = false;
    };

    void read_objects() {
        const std::string_view s(bytes_);
        for (std::size_t at = s.find("obj"); at != std::string_view::npos; at = s.find("obj", at + 3)) {
            if (at + 3 < s.size() && is_regular(s[at + 3])) continue;
            std::size_t p = at;
            auto skip_back_space = [&] {
                while (p > 0 && is_space(s[p - 1])) --p;
            };
            auto skip_back_digits = [&] {
                const std::size_t end = p;
                while (p > 0 && s[p - 1] >= '0' && s[p - 1] <= '9') --p;
                return p < end;
            };
            skip_back_space();
            if (p == at || !skip_back_digits()) continue;  // "endobj" or no generation
            skip_back_space();
            const std::size_t number_end = p;
            if (!skip_back_digits() || (p > 0 && is_regular(s[p - 1]))) continue;
            const int number = std::atoi(std::string(s.substr(p, number_end - p)).c_str());
            Lexer lexer(s, at + 3);
            Object object;
            object.value = lexer.next();
            lexer.skip_space();
            const std::size_t after = lexer.pos();
            if (s.compare(after, 6, "stream") == 0) {
                std::size_t data = after + 6;
                if (data < s.size() && s[data] == '\r') ++data;
                if (data < s.size() && s[data] == '\n') ++data;
                std::size_t end = std::string_view::npos;
                if (const Value* length = object.value.get("Length");
                    length && length->is(Value::Kind::number) && length->number >= 0) {
                    const auto n = static_cast<std::size_t>(length->number);
                    if (data + n <= s.size()) {
                        Lexer check(s, data + n);
                        check.skip_space();
                        if (s.compare(check.pos(), 9, "endstream") == 0) end = data + n;
                    }
                }
                if (end == std::string_view::npos) {
                    end = s.find("endstream", data);
                    if (end == std::string_view::npos) end = s.size();
                    while (end > data && (s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
                }
                object.raw_stream = s.substr(data, end - data);
                object.has_stream = true;
                at = end;
            }
            objects_[number] = std::move(object);  // a later revision replaces an earlier one
        }
    }

    void read_object_streams() {
        std::vector<std::pair<int, Value>> found;
        for (const auto& [number, object] : objects_) {
            const Value* type = object.value.get("Type");
            if (!object.has_stream || !type || !type->is(Value::Kind::name) || type->text != "ObjStm")
                continue;
            const auto data = decoded(object);
            const Value* count = object.value.get("N");
            const Value* first = object.value.get("First");
            if (!data || !count || !first || !count->is(Value::Kind::number) ||
                !first->is(Value::Kind::number))
                continue;
            Lexer header(*data);
            std::vector<std::pair<int, std::size_t>> entries;
            for (int i = 0; i < static_cast<int>(count->number) && !header.at_end(); ++i) {
                const Value n = header.next();
                const Value offset = header.next();
                if (!n.is(Value::Kind::number) || !offset.is(Value::Kind::number)) break;
                entries.emplace_back(static_cast<int>(n.number), static_cast<std::size_t>(offset.number));
            }
            for (const auto& [n, offset] : entries) {
                const std::size_t at = static_cast<std::size_t>(first->number) + offset;
                if (at >= data->size()) continue;
                Lexer lexer(*data, at);
                found.emplace_back(n, lexer.next());
            }
        }
        for (auto& [n, value] : found)
            if (!objects_.count(n)) objects_[n].value = std::move(value);
    }

    const Value& resolve(const Value& value, int hops = 0) const {
        static const Value none;
        if (!value.is(Value::Kind::ref)) return value;
        if (hops > MAX_DEPTH) return none;
        const auto found = objects_.find(value.ref);
        return found == objects_.end() ? none : resolve(found->second.value, hops + 1);
    }
    const Object* object_of(const Value& value) const {
        if (!value.is(Value::Kind::ref)) return nullptr;
        const auto found = objects_.find(value.ref);
        return found == objects_.end() ? nullptr : &found->second;
    }

    std::optional<std::string> decoded(const Object& object) const {
        if (!object.has_stream) return std::nullopt;
        std::vector<std::string> filters;
        if (const Value* filter = object.value.get("Filter")) {
            const Value& f = resolve(*filter);
            if (f.is(Value::Kind::name)) filters.push_back(f.text);
            for (const auto& item : f.items)
                if (item.is(Value::Kind::name)) filters.push_back(item.text);
        }
        std::string data(object.raw_stream);
        for (const auto& filter : filters) {
            if (filter != "FlateDecode" && filter != "Fl") return std::nullopt;  // images and the like
            auto inflated = inflate_bytes(data);
            if (!inflated) return std::nullopt;
            data = std::move(*inflated);
        }
        return data;
    }
    std::optional<std::string> stream_of(const Value& ref) const {
        const Object* object = object_of(ref);
        return object ? decoded(*object) : std::nullopt;
    }

    // Pages in the catalogue's order; without a readable catalogue, every page object.
    std::vector<int> pages() const {
        std::vector<int> order;
        std::set<int> seen;
        for (const auto& [number, object] : objects_) {
            const Value* type = object.value.get("Type");
            if (type && type->is(Value::Kind::name) && type->text == "Catalog") {
                if (const Value* root = object.value.get("Pages")) walk_pages(*root, order, seen, 0);
                break;
            }
        }
        if (!order.empty()) return order;
        for (const auto& [number, object] : objects_) {
            const Value* type = object.value.get("Type");
            if (type && type->is(Value::Kind::name) && type->text == "Page") order.push_back(number);
        }
        return order;
    }
    void walk_pages(const Value& node, std::vector<int>& order, std::set<int>& seen, int depth) const {
        if (!node.is(Value::Kind::ref) || depth > MAX_DEPTH || !seen.insert(node.ref).second) return;
        const Value& value = resolve(node);
        const Value* type = value.get("Type");
        const Value* kids = value.get("Kids");
        if (type && type->is(Value::Kind::name) && type->text == "Page") {
            order.push_back(node.ref);
        } else if (kids) {
            for (const auto& kid : resolve(*kids).items) walk_pages(kid, order, seen, depth + 1);
        }
    }
    const Value* inherited(const Value& node, std::string_view key) const {
        const Value* at = &node;
        for (int depth = 0; depth < MAX_DEPTH && at && at->is(Value::Kind::dict); ++depth) {
            if (const Value* found = at->get(key)) return found;
            const Value* parent = at->get("Parent");
            at = parent ? &resolve(*parent) : nullptr;
        }
        return nullptr;
    }

    const Font& font_of(const Value& ref) {
        static const Font pass_through;
        if (!ref.is(Value::Kind::ref)) return pass_through;
        if (auto found = fonts_.find(ref.ref); found != fonts_.end()) return found->second;
        Font font;
        const Value& dict = resolve(ref);
        const Value* subtype = dict.get("Subtype");
        const bool composite = subtype && subtype->is(Value::Kind::name) && subtype->text == "Type0";
        const Value* to_unicode = dict.get("ToUnicode");
        if (auto cmap = to_unicode ? stream_of(*to_unicode) : std::nullopt) {
            read_to_unicode(*cmap, composite, font);
        } else if (composite) {
            font.readable = false;
        }
        return fonts_.emplace(ref.ref, std::move(font)).first->second;
    }

    // Runs a content stream, writing its text; a form it draws runs with its own resources.
    void draw(const std::string& content, const Value* resources, int depth, std::string& out) {
        Lexer lexer(content);
        std::vector<Value> operands;
        const Font* font = nullptr;
        static const Font pass_through;
        double y = 0;
        std::optional<double> shown_y;
        bool block_started = false;
        auto show = [&](const std::string& bytes) {
            const std::string text = (font ? *font : pass_through).decode(bytes);
            if (text.empty()) return;
            if (shown_y && std::abs(*shown_y - y) > 0.01) {
                out += '\n';
            } else if (block_started && !out.empty() && out.back() != '\n') {
                out += ' ';  // another block on the same line: another cell
            }
            block_started = false;
            shown_y = y;
            out += text;
        };
        auto number_at = [&](std::size_t from_end) {
            if (operands.size() < from_end) return 0.0;
            const Value& v = operands[operands.size() - from_end];
            return v.is(Value::Kind::number) ? v.number : 0.0;
        };
        auto resource = [&](std::string_view kind, const std::string& name) -> const Value* {
            if (!resources) return nullptr;
            const Value* group = resources->get(kind);
            if (!group) return nullptr;
            return resolve(*group).get(name);
        };
        while (!lexer.at_end()) {
            Value v = lexer.next();
            if (!v.is(Value::Kind::keyword)) {
                if (!v.is(Value::Kind::close)) operands.push_back(std::move(v));
                continue;
            }
            const std::string& op = v.text;
            if (op == "BT") {
                y = 0;
                block_started = true;
            } else if (op == "Tf" && operands.size() >= 2 &&
                       operands[operands.size() - 2].is(Value::Kind::name)) {
                const Value* ref = resource("Font", operands[operands.size() - 2].text);
                font = ref ? &font_of(*ref) : nullptr;
            } else if (op == "Td" || op == "TD") {
                y += number_at(1);
            } else if (op == "Tm") {
                y = number_at(1);
            } else if (op == "T*") {
                y -= 1;
            } else if (op == "Tj" && !operands.empty()) {
                show(operands.back().text);
            } else if ((op == "'" || op == "\"") && !operands.empty()) {
                y -= 1;
                show(operands.back().text);
            } else if (op == "TJ" && !operands.empty()) {
                for (const auto& item : operands.back().items) {
                    if (item.is(Value::Kind::string)) show(item.text);
                    // A gap of half an em or more between pieces reads as a blank.
                    else if (item.is(Value::Kind::number) && item.number <= -500 && !out.empty() &&
                             out.back() != '\n')
                        out += ' ';
                }
            } else if (op == "ID") {
                lexer.skip_inline_image();
            } else if (op == "Do" && !operands.empty() && operands.back().is(Value::Kind::name) &&
                       depth < MAX_FORM_DEPTH) {
                const Value* ref = resource("XObject", operands.back().text);
                const Object* form = ref ? object_of(*ref) : nullptr;
                const Value* subtype = form ? form->value.get("Subtype") : nullptr;
                if (form && subtype && subtype->is(Value::Kind::name) && subtype->text == "Form") {
                    if (auto data = decoded(*form)) {
                        const Value* own = form->value.get("Resources");
                        if (!out.empty() && out.back() != '\n') out += '\n';
                        draw(*data, own ? &resolve(*own) : resources, depth + 1, out);
                        if (!out.empty() && out.back() != '\n') out += '\n';
                    }
                }
            }
            operands.clear();
        }
    }

    const std::string& bytes_;
    std::map<int, Object> objects_;
    std::map<int, Font> fonts_;
};

}  // namespace

std::string pdf_visible_text(const std::string& pdf_bytes) {
    try {
        return Document(pdf_bytes).visible_text();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace vantora::tax_site
