/*
 * Reads a loosely typed JSON update document, weighs it against the running version and yields an
 * UpdateDecision. The helpers turn an absent field or one of an unusable type into empty, false or
 * 0, so a sparse document still produces a decision. Versions are compared chunk by chunk as digit
 * strings, and that order decides whether an update is offered or required. A finished decision
 * can be written to JSON and read back without being worked out again, and it also supplies the
 * wording of the two user questions.
 */
#include "update/update_decision.h"

#include "cloud/api_errors.h"
#include "update/update_client.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vantora::update {

using ordered_json = nlohmann::ordered_json;

namespace {

// Text values arrive trimmed; a number is taken as its text, anything else as empty.
std::string text_value(const ordered_json& info, const char* key) {
    if (!info.is_object()) return {};
    auto it = info.find(key);
    if (it == info.end() || it->is_null()) return {};
    if (it->is_string()) return cloud::trim_blanks(it->get<std::string>());
    // A number has no spelling of its own left after parsing: 1.10 in the document comes out as
    // "1.1".
    if (it->is_number()) return it->dump();
    return {};
}

// Truthiness rather than a strict boolean: a nonzero number or a non-empty string counts as true
// whatever the string says, and so does an array or object with content.
bool flag_value(const ordered_json& info, const char* key) {
    if (!info.is_object()) return false;
    auto it = info.find(key);
    if (it == info.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
}

std::int64_t size_value(const ordered_json& info, const char* key) {
    if (!info.is_object()) return 0;
    auto it = info.find(key);
    if (it == info.end()) return 0;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // NaN and infinity have no integer value, and the bound stays below the 64-bit maximum of
        // about 9.22e18, so the cast below is always defined. The cast drops the fraction: 10.9
        // becomes 10.
        if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_string()) {
        const std::string text = cloud::trim_blanks(it->get<std::string>());
        std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        // A lone sign has no digits. Eighteen digits always fit in 64 bits, so std::stoll below
        // cannot throw for range.
        if (start == text.size() || text.size() - start > 18) return 0;
        // The whole text must be digits: "12 MB" gives 0, where std::stoll alone would accept the
        // leading 12.
        if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        return std::stoll(text);
    }
    return 0;
}

// Each chunk as its leading digits without leading zeros, so any length compares exactly.
std::vector<std::string> version_chunks(std::string_view version) {
    // Starts with one chunk so that back() is valid from the first character; an empty version is
    // a single empty chunk.
    std::vector<std::string> chunks(1);
    for (char c : version) {
        if (c == '.' || c == '-' || c == '_') {
            chunks.emplace_back();
            continue;
        }
        chunks.back().push_back(c);
    }
    for (auto& chunk : chunks) {
        std::size_t digits = 0;
        while (digits < chunk.size() && chunk[digits] >= '0' && chunk[digits] <= '9') ++digits;
        // Cuts at the first non-digit: "08b" becomes "08" here and "8" below, while "rc1" becomes
        // empty.
        chunk.resize(digits);
        const auto first = chunk.find_first_not_of('0');
        // Zero is kept as the empty string, the same value that compare_versions pads with, so "0"
        // and a missing chunk are equal.
        chunk = first == std::string::npos ? std::string() : chunk.substr(first);
    }
    return chunks;
}

// Relies on leading zeros being gone: the longer string is then the larger number, so "10" beats
// "9", and at equal length text order is numeric order.
int compare_chunks(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int compare_versions(std::string_view left, std::string_view right) {
    std::vector<std::string> a = version_chunks(left);
    std::vector<std::string> b = version_chunks(right);
    const std::size_t length = std::max(a.size(), b.size());
    a.resize(length);
    b.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The first differing chunk decides: for "1.10" against "1.9" the first chunks tie, then
        // "10" is longer than "9" and the result is 1.
        if (const int order = compare_chunks(a[i], b[i]); order != 0) return order;
    }
    return 0;
}

UpdateDecision build_update_decision(std::string_view current_version, const ordered_json& info) {
    UpdateDecision decision;
    decision.latest_version = text_value(info, "latest_version");
    decision.minimum_supported_version = text_value(info, "minimum_supported_version");
    decision.download_url = text_value(info, "download_url");
    decision.release_notes_url = text_value(info, "release_notes_url");
    decision.manifest_url = text_value(info, "manifest_url");
    decision.routes_url = text_value(info, "routes_url");
    decision.package_type = text_value(info, "package_type");
    decision.sha256 = text_value(info, "sha256");
    decision.message = text_value(info, "message");
    decision.full_manifest_url = text_value(info, "full_manifest_url");
    // Needs manifest_url to have been read already, since it stands in for a missing full manifest
    // address.
    if (decision.full_manifest_url.empty()) decision.full_manifest_url = decision.manifest_url;
    decision.support_url = text_value(info, "support_url");
    if (decision.support_url.empty()) decision.support_url = product_site_url();
    decision.size = size_value(info, "size");

    const bool latest_is_newer =
        !decision.latest_version.empty() && compare_versions(current_version, decision.latest_version) < 0;
    const bool too_old = !decision.minimum_supported_version.empty() &&
                         compare_versions(current_version, decision.minimum_supported_version) < 0;
    // force_update counts only when the latest version is newer, so a client already on it is not
    // forced again. Falling below the minimum is enough by itself: running 1.4.0 with latest 1.4.0
    // and minimum 1.5.0 is required.
    decision.required = (flag_value(info, "force_update") && latest_is_newer) || too_old;
    // Keeps the rule that a required update is also available, even when no newer latest version
    // is listed.
    decision.available = latest_is_newer || decision.required;
    return decision;
}

// Works on its own copy: versions, addresses, hash and size stay as they were, while the message
// is replaced.
UpdateDecision with_abnormal_override(UpdateDecision decision) {
    decision.available = true;
    decision.required = true;
    decision.force_full_repair = true;
    decision.message = ABNORMAL_FORCED_MESSAGE;
    return decision;
}

// Found by the JSON library through argument-dependent lookup. The key names must match those in
// decision_from_json, or a field is lost on the way back.
void to_json(ordered_json& out, const UpdateDecision& d) {
    out = ordered_json::object();
    out["available"] = d.available;
    out["required"] = d.required;
    out["latest_version"] = d.latest_version;
    out["minimum_supported_version"] = d.minimum_supported_version;
    out["download_url"] = d.download_url;
    out["release_notes_url"] = d.release_notes_url;
    out["manifest_url"] = d.manifest_url;
    out["routes_url"] = d.routes_url;
    out["package_type"] = d.package_type;
    out["sha256"] = d.sha256;
    out["message"] = d.message;
    out["full_manifest_url"] = d.full_manifest_url;
    out["support_url"] = d.support_url;
    out["size"] = d.size;
    if (d.force_full_repair) out["force_full_repair"] = true;
}

// Strict only about the two booleans; the other fields fall back to empty or 0. Versions are not
// compared again and no substitute addresses are filled in, so the stored verdict stands.
std::optional<UpdateDecision> decision_from_json(const ordered_json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto available = payload.find("available");
    auto required = payload.find("required");
    if (available == payload.end() || !available->is_boolean() || required == payload.end() ||
        !required->is_boolean())
        return std::nullopt;
    UpdateDecision d;
    d.available = available->get<bool>();
    d.required = required->get<bool>();
    d.latest_version = text_value(payload, "latest_version");
    d.minimum_supported_version = text_value(payload, "minimum_supported_version");
    d.download_url = text_value(payload, "download_url");
    d.release_notes_url = text_value(payload, "release_notes_url");
    d.manifest_url = text_value(payload, "manifest_url");
    d.routes_url = text_value(payload, "routes_url");
    d.package_type = text_value(payload, "package_type");
    d.sha256 = text_value(payload, "sha256");
    d.message = text_value(payload, "message");
    d.full_manifest_url = text_value(payload, "full_manifest_url");
    d.support_url = text_value(payload, "support_url");
    d.size = size_value(payload, "size");
    auto repair = payload.find("force_full_repair");
    // An absent key reads as false, which matches to_json leaving it out when unset.
    d.force_full_repair = repair != payload.end() && repair->is_boolean() && repair->get<bool>();
    return d;
}

// SUPPORT_URL has to be without scheme and trailing slash, as both are added here.
std::string product_site_url() { return std::string("https://") + std::string(SUPPORT_URL) + "/"; }

std::string force_update_support_text() {
    return std::string("若更新失败或需要协助，请到 ") + std::string(SUPPORT_URL) +
           " 联系客服，我们会提供帮助。";
}

namespace {

std::string question_head(const UpdateDecision& decision, std::string_view current_version) {
    const std::string latest =
        decision.latest_version.empty() ? std::string("最新版本") : decision.latest_version;
    // A message from the decision replaces the generic sentence, but the version lines below are
    // shown either way.
    const std::string message = decision.message.empty() ? "发现新版本 " + latest + "。" : decision.message;
    return message + "\n\n当前版本：" + std::string(current_version) + "\n最新版本：" + latest + "\n\n";
}

}  // namespace

std::string optional_update_question(const UpdateDecision& decision, std::string_view current_version) {
    return question_head(decision, current_version) + "是否立即更新？";
}

std::string required_update_question(const UpdateDecision& decision, std::string_view current_version) {
    return question_head(decision, current_version) + "当前客户端必须更新后才能继续使用。\n\n" +
           force_update_support_text();
}

}  // namespace vantora::update
