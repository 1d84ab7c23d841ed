#pragma once
// The six ways the tax-site flows name an element. Text locators pick the innermost element
// (no child element also matches), so "text contains X" lands on the label, not its container.
#include <string>

namespace vantora::tax_site {

struct Locator {
    enum class Kind { text_contains, exact_text, css, xpath, attribute, tag };

    Kind kind = Kind::tag;
    std::string value;  // the text, selector, expression, attribute value or tag name
    std::string name;   // the attribute name

    static Locator text_contains(std::string text) { return {Kind::text_contains, std::move(text), {}}; }
    static Locator exact_text(std::string text) { return {Kind::exact_text, std::move(text), {}}; }
    static Locator css(std::string selector) { return {Kind::css, std::move(selector), {}}; }
    static Locator xpath(std::string expression) { return {Kind::xpath, std::move(expression), {}}; }
    static Locator attribute(std::string attribute_name, std::string attribute_value) {
        return {Kind::attribute, std::move(attribute_value), std::move(attribute_name)};
    }
    // "*" matches every element.
    static Locator tag(std::string tag_name) { return {Kind::tag, std::move(tag_name), {}}; }

    // For error messages and logs.
    std::string describe() const;
};

// A string literal for an XPath expression, also when the text holds both kinds of quote.
std::string xpath_literal(const std::string& text);

}  // namespace vantora::tax_site
