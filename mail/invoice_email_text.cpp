/*
 * Turns a task into the one line of text that serves as both subject and body of its invoice mail.
 * A stored task is first converted to JSON, so both overloads take the same path: find the product
 * name, trim and shorten the amount, then join the two in Chinese text. The helpers keep no state
 * between calls, and an amount that cannot be read as a number is shown as typed.
 */
#include "mail/invoice_email_text.h"

#include "platform/json_fields.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace vantora::mail {
namespace {

// Non-ASCII white space in UTF-8.
constexpr std::array<std::string_view, 18> WIDE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80",
};
constexpr std::string_view MEDIUM_MATHEMATICAL_SPACE = "\xE2\x81\x9F";

// Plain range checks keep the locale out of it; besides blank, tab and line ends they take in the
// control separators 0x1C to 0x1F.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// Gives the byte length of the white space at the front, so a full-width blank (E3 80 80) gives 3.
// The 0 for no match is what ends the loop in strip_white_space.
std::size_t space_prefix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.front())) return 1;
    for (auto space : WIDE_SPACES)
        if (text.starts_with(space)) return space.size();
    if (text.starts_with(MEDIUM_MATHEMATICAL_SPACE)) return MEDIUM_MATHEMATICAL_SPACE.size();
    return 0;
}

// A match at the end cannot be the tail of a longer character in valid UTF-8, because each table
// entry begins with a lead byte.
std::size_t space_suffix(std::string_view text) {
    if (text.empty()) return 0;
    if (is_ascii_space(text.back())) return 1;
    for (auto space : WIDE_SPACES)
        if (text.ends_with(space)) return space.size();
    if (text.ends_with(MEDIUM_MATHEMATICAL_SPACE)) return MEDIUM_MATHEMATICAL_SPACE.size();
    return 0;
}

// Names in "items" win and are joined with "、"; blank ones are skipped so that no separator stands
// alone. Only when none is left are the two task-level keys tried, in this order, and then the
// general word.
std::string product_name_of(const nlohmann::ordered_json& task) {
    std::string joined;
    if (const auto* items = platform::field_of(task, "items"); items && items->is_array()) {
        for (const auto& item : *items) {
            std::string name = strip_white_space(platform::text_of(item, "product_name"));
            if (name.empty()) continue;
            if (!joined.empty()) joined += "、";
            joined += name;
        }
    }
    if (!joined.empty()) return joined;
    for (const char* key : {"product_name", "product_names"}) {
        std::string name = strip_white_space(platform::text_of(task, key));
        if (!name.empty()) return name;
    }
    return "发票";
}

// Beyond this exponent a plain rendering would be absurdly long; such a "number" is
// shown as typed.
constexpr long MAX_PLAIN_EXPONENT = 1000;

}  // namespace

std::string strip_white_space(std::string_view text) {
    while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
    return std::string(text);
}

// Collects the digits without the point and counts the point's place in the exponent. "88.50"
// becomes 8850 with exponent -2, loses its last zero to become 885 with -1, and is written as
// "88.5".
std::string shortest_amount_text(std::string_view amount) {
    std::string_view rest = amount;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::string digits;
    long exponent = 0;  // value = digits * 10^exponent
    bool any_digit = false;
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
        digits += rest.front();
        any_digit = true;
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
            digits += rest.front();
            --exponent;
            any_digit = true;
            rest.remove_prefix(1);
        }
    }
    if (!any_digit) return std::string(amount);
    if (!rest.empty() && (rest.front() == 'e' || rest.front() == 'E')) {
        rest.remove_prefix(1);
        bool exponent_negative = false;
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
            exponent_negative = rest.front() == '-';
            rest.remove_prefix(1);
        }
        // Covers "1e" and "1e+". An exponent such as "1ex" reads as 0 here and is turned back by
        // the check for leftover text.
        if (rest.empty()) return std::string(amount);
        long written = 0;
        while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
            written = written * 10 + (rest.front() - '0');
            // Tested after each digit, so the value stays near 100,000 at most and cannot
            // overflow.
            if (written > MAX_PLAIN_EXPONENT * 10) return std::string(amount);
            rest.remove_prefix(1);
        }
        exponent += exponent_negative ? -written : written;
    }
    if (!rest.empty()) return std::string(amount);

    const auto first = digits.find_first_not_of('0');
    // "0.00" and "-0" both end here, so zero never carries a sign.
    if (first == std::string::npos) return "0";
    digits.erase(0, first);
    // Only zeros behind the decimal point may go: "100" has exponent 0 and keeps its zeros.
    while (digits.size() > 1 && digits.back() == '0' && exponent < 0) {
        digits.pop_back();
        ++exponent;
    }
    // Must come before the padding below, whose length is taken from the exponent.
    if (exponent > MAX_PLAIN_EXPONENT || exponent < -MAX_PLAIN_EXPONENT) return std::string(amount);

    std::string plain;
    if (exponent >= 0) {
        plain = digits + std::string(static_cast<std::size_t>(exponent), '0');
    } else {
        const auto fraction = static_cast<std::size_t>(-exponent);
        if (digits.size() > fraction) {
            plain =
                digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
        } else {
            // "0.05" arrives as digit 5 with exponent -2: one filler zero gives "0.05".
            plain = "0." + std::string(fraction - digits.size(), '0') + digits;
        }
    }
    return negative ? "-" + plain : plain;
}

InvoiceEmailText build_invoice_email_message(const nlohmann::ordered_json& task) {
    const std::string amount =
        shortest_amount_text(strip_white_space(platform::text_of(task, "total_amount")));
    // A missing or blank amount reads "0元"; text that is no number still gets the unit.
    const std::string amount_text = amount.empty() ? "0元" : amount + "元";
    std::string subject = "发票请查收-" + product_name_of(task) + "-发票金额(" + amount_text + ")";
    return {subject, subject};
}

InvoiceEmailText build_invoice_email_message(const store::TaskRecord& task) {
    nlohmann::ordered_json json;
    to_json(json, task);
    return build_invoice_email_message(json);
}

}  // namespace vantora::mail
