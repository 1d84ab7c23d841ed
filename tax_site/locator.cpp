/*
 * Turns a locator into the wording used in messages and quotes arbitrary text for XPath 1.0, whose
 * string literals have no escape character.
 */
#include "tax_site/locator.h"

#include <vector>

namespace vantora::tax_site {

std::string Locator::describe() const {
    switch (kind) {
        case Kind::text_contains:
            return "文本包含“" + value + "”";
        case Kind::exact_text:
            return "文本为“" + value + "”";
        case Kind::css:
            return "CSS `" + value + "`";
        case Kind::xpath:
            return "XPath " + value;
        case Kind::attribute:
            return "属性 " + name + "=" + value;
        case Kind::tag:
            return "标签 " + value;
    }
    return value;
}

std::string xpath_literal(const std::string& text) {
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    // With both quote kinds present, apostrophes become double-quoted arguments of their own:
    // a'b"c gives concat('a', "'", 'b"c').
    std::string out = "concat(";
    std::string piece;
    bool first = true;
    auto flush = [&] {
        // Skipping an empty piece keeps a leading or doubled apostrophe from adding an empty
        // argument.
        if (piece.empty()) return;
        if (!first) out += ", ";
        out += "'" + piece + "'";
        piece.clear();
        first = false;
    };
    for (char c : text) {
        if (c == '\'') {
            flush();
            if (!first) out += ", ";
            out += "\"'\"";
            first = false;
        } else {
            piece += c;
        }
    }
    flush();
    return out + ")";
}

}  // namespace vantora::tax_site
