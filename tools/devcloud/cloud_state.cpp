/*
 * Builds and changes the records devcloud keeps in memory: accounts from the seed, buyers'
 * requests, invoice tasks with their event log, and each merchant's known buyers. load_seed fills
 * in the base address and hands each account to add_merchant, which sends seeded requests through
 * the same create_request the admin endpoint uses. base_url must therefore be set before the seed
 * is loaded. Nothing here takes the mutex; handlers lock it before they call in. Returned pointers
 * and references lead into vectors and go stale when those grow.
 */
#include "tools/devcloud/cloud_state.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace devcloud {

std::string now_text() {
    using namespace std::chrono;
    // Adding eight hours and then splitting the time as UTC gives +08:00 wall time whatever the
    // host's time zone: 20:30 UTC on 1 May becomes 04:30 on 2 May.
    auto now = system_clock::now() + hours(8);
    auto seconds = time_point_cast<std::chrono::seconds>(now);
    // What is left after cutting to whole seconds, from 0 to 999999. The format pads it to six
    // digits, so 1234 prints as .001234.
    auto micros = duration_cast<microseconds>(now - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order; both fill the caller's tm and not a
    // shared static one.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+08:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros));
    return buffer;
}

// Reads loosely typed input as text: 12 gives "12" and true gives "true". A missing key, null, an
// array or an object gives the fallback, but an empty string that is present is returned as it is.
std::string text(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    return fallback;
}

// Non-zero numbers count as true. A string outside the list, such as "True" with a capital, is
// false and does not give the fallback; null, arrays and objects do.
bool flag(const json& object, const char* key, bool fallback) {
    if (!object.is_object() || !object.contains(key)) return fallback;
    const json& value = object.at(key);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        auto v = value.get<std::string>();
        return v == "1" || v == "true" || v == "yes" || v == "on" || v == "是";
    }
    return fallback;
}

json with_base_url(const json& value, const std::string& base_url) {
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        // 11 is the length of the placeholder. The search goes on from the place just replaced, so
        // a string with several placeholders gets them all filled in.
        for (auto at = s.find("${BASE_URL}"); at != std::string::npos; at = s.find("${BASE_URL}", at))
            s.replace(at, 11, base_url);
        return s;
    }
    if (value.is_array() || value.is_object()) {
        json copy = value;
        // Iterating over an object visits its values, so nested strings are rewritten at any depth
        // while keys stay untouched.
        for (auto& item : copy) item = with_base_url(item, base_url);
        return copy;
    }
    return value;
}

// One counter serves all prefixes, so a request may be req-1 and the next task task-2. Numbers are
// not repeated across kinds, but one kind can have gaps.
std::string CloudState::next_id(const std::string& prefix) { return prefix + std::to_string(++counter_); }

std::string CloudState::random_token() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    // 32 hex digits; 16 divides the generator's range evenly, so no digit is favoured.
    for (int i = 0; i < 32; ++i) token += HEX[generator() % 16];
    return token;
}

void CloudState::add_merchant(const json& account) {
    Merchant m;
    m.username = text(account, "username");
    m.password = text(account, "password");
    m.phone = text(account, "phone");
    m.email = text(account, "email");
    // Here and in the quotas below the member's own default is the fallback: an account that says
    // nothing about remaining_count starts with 100.
    m.reset_code = text(account, "reset_code", m.reset_code);
    for (const auto& s : account.value("subjects", json::array())) m.subjects.push_back(s);
    for (const auto& p : account.value("products", json::array())) m.products.push_back(p);
    for (const auto& q : account.value("qrcodes", json::array())) m.qrcodes.push_back(q);
    for (const auto& b : account.value("buyers", json::array())) m.buyers.push_back(b);
    for (const auto& c : account.value("email_configs", json::array())) m.email_configs.push_back(c);
    json quota = account.value("official_email", json::object());
    m.remaining_count = quota.value("remaining_count", m.remaining_count);
    m.pending_delivery_count = quota.value("pending_delivery_count", m.pending_delivery_count);
    m.pdf_max_bytes = quota.value("pdf_max_bytes", m.pdf_max_bytes);
    json ai = account.value("ai_policy", json::object());
    m.ai_total_quota = ai.value("total_quota", m.ai_total_quota);
    m.ai_used_count = ai.value("used_count", m.ai_used_count);
    // Codes that bring their own scan_url keep it. The others get one under devcloud's address:
    // public_id "q1" ends in /scan/q1.
    for (auto& q : m.qrcodes)
        if (text(q, "scan_url").empty()) q["scan_url"] = base_url + "/scan/" + text(q, "public_id");
    // The account moves into the map before its requests are created, because create_request must
    // add to the stored merchant; m is not to be used after this. A username that comes twice
    // replaces the earlier account.
    auto& stored = merchants[m.username] = std::move(m);
    for (const auto& r : account.value("requests", json::array())) create_request(stored, r);
}

void CloudState::load_seed(const json& raw) {
    json seed = with_base_url(raw, base_url);
    for (const auto& account : seed.value("accounts", json::array())) {
        add_merchant(account);
        // Only the first account sets this, and only if no default was chosen before loading.
        if (default_username.empty()) default_username = text(account, "username");
    }
    // Devices logged in before the start: a stand-in started again still knows the client's session.
    for (const auto& d : seed.value("devices", json::array())) {
        Device& device = devices[text(d, "device_id")];
        device.device_id = text(d, "device_id");
        device.token = text(d, "device_token");
        device.username = text(d, "username", default_username);
        // Seeded requests got their numbers in the account loop above, so the cursor starts behind
        // them: after three seeded requests it is 3, and the first one to count as new is 4. The
        // accounts must stay ahead of the devices for this.
        device.notify_cursor = request_seq();
    }
    for (const auto& r : seed.value("tax_regions", json::array())) tax_regions.push_back(r);
    for (const auto& a : seed.value("announcements", json::array())) announcements.push_back(a);
    support_contact = seed.value("support_contact", json::object());
    update_info = seed.value("update", json::object());
}

// An item can be found by its public_id or by its id; the first hit in list order wins. The
// pointer allows changes in place.
json* CloudState::find_by_public_id(std::vector<json>& list, const std::string& id) {
    for (auto& item : list)
        if (text(item, "public_id") == id || (!id.empty() && text(item, "id") == id)) return &item;
    return nullptr;
}

json* CloudState::find_task(Merchant& m, const std::string& task_id) {
    for (auto& task : m.tasks)
        if (text(task, "task_id") == task_id) return &task;
    return nullptr;
}

json CloudState::subject_summary(const json& subject) const {
    // Both keys carry the public id; the subject's own "id" is not passed on.
    return {{"id", text(subject, "public_id")},
            {"public_id", text(subject, "public_id")},
            {"name", text(subject, "name")},
            {"tax_id", text(subject, "tax_id")},
            {"province", text(subject, "province")},
            {"bank_name", text(subject, "bank_name")},
            {"bank_account", text(subject, "bank_account")},
            {"bank_info_preset", flag(subject, "bank_info_preset")}};
}

// Unknown ids are not refused. The QR code falls back to the merchant's first; the subject and
// product come from the input, then from the QR code, then from the first in the list. The
// returned reference holds until the next request is added.
StoredRequest& CloudState::create_request(Merchant& m, const json& input) {
    // The QR code the buyer scanned decides subject and default product.
    json* qrcode = find_by_public_id(m.qrcodes, text(input, "qrcode_id"));
    if (!qrcode && !m.qrcodes.empty()) qrcode = &m.qrcodes.front();
    std::string subject_id = text(input, "subject_id", qrcode ? text(*qrcode, "invoice_subject_id") : "");
    json* subject = find_by_public_id(m.subjects, subject_id);
    if (!subject && !m.subjects.empty()) subject = &m.subjects.front();
    std::string product_id = text(input, "product_id", qrcode ? text(*qrcode, "default_product_id") : "");
    json* product = find_by_public_id(m.products, product_id);
    if (!product && !m.products.empty()) product = &m.products.front();

    std::string total = text(input, "total_amount", "100.00");
    json items = input.value("items", json::array());
    // A request without items gets one line for the default product, quantity 1 at the full total,
    // so the line adds up to the request: 1 x 100.00 for the default amount. With no product the
    // list stays empty.
    if (items.empty() && product) {
        items.push_back({{"product_id", text(*product, "public_id")},
                         {"product_name", text(*product, "name")},
                         {"search_keyword", text(*product, "search_keyword")},
                         {"spec", text(*product, "spec")},
                         {"unit", text(*product, "unit", "项")},
                         {"quantity", "1"},
                         {"unit_price", total},
                         {"amount", total}});
    }
    json buyer = input.value("buyer", json::object());
    StoredRequest stored;
    // Taken from a counter shared by all merchants that only goes up; device cursors are set from
    // the same counter.
    stored.seq = next_request_seq();
    stored.record = {
        {"id", text(input, "id", next_id("req-"))},
        {"buyer",
         {{"name", text(buyer, "name")},
          {"tax_id", text(buyer, "tax_id")},
          {"email", text(buyer, "email")},
          {"phone", text(buyer, "phone")}}},
        {"items", items},
        {"total_amount", total},
        {"note", text(input, "note")},
        {"created_at", text(input, "created_at", now_text())},
        {"invoice_subject", subject ? subject_summary(*subject) : json::object()},
        {"qrcode",
         qrcode ? json{{"id", text(*qrcode, "public_id")}, {"name", text(*qrcode, "name")}} : json::object()},
        {"account", {{"username", m.username}}},
        {"status", "submitted"}};
    remember_buyer(m, text(buyer, "name"), text(buyer, "tax_id"), text(buyer, "email"));
    m.requests.push_back(std::move(stored));
    // Wakes whoever waits on the state. Calls parked in hold_if_asked wake as well, find their
    // release number unchanged and go back to waiting.
    changed.notify_all();
    return m.requests.back();
}

json& CloudState::create_task(Merchant& m, const json& fields, const json& subject,
                              const std::string& source) {
    // Read once, so created_at and updated_at of a new task are identical.
    std::string now = now_text();
    json task = {{"task_id", next_id("task-")},
                 {"status", "pending"},
                 {"buyer_name", text(fields, "buyer_name")},
                 {"buyer_tax_id", text(fields, "buyer_tax_id")},
                 {"buyer_email", text(fields, "buyer_email")},
                 {"total_amount", text(fields, "total_amount")},
                 {"note", text(fields, "note")},
                 {"items", fields.value("items", json::array())},
                 {"invoice_subject", subject_summary(subject)},
                 {"invoice_number", ""},
                 {"local_pdf_path", ""},
                 {"failure_reason", ""},
                 {"source", source},
                 {"created_at", now},
                 {"finished_at", ""},
                 {"updated_at", now}};
    // The key exists only on tasks made with a request_id, so its absence can be told from an
    // empty value.
    if (fields.contains("request_id")) task["request_id"] = text(fields, "request_id");
    remember_buyer(m, text(fields, "buyer_name"), text(fields, "buyer_tax_id"), text(fields, "buyer_email"));
    m.tasks.push_back(std::move(task));
    // The event is built from the stored task, since the local one was moved from.
    record_task_event(m, m.tasks.back());
    return m.tasks.back();
}

void CloudState::record_task_event(Merchant& m, const json& task) {
    // Events are copies, so later changes to the task leave them alone. The id comes from the
    // list's length: with two events stored the next is "3-0". Ids stay unique only as long as
    // events are not removed from the list.
    m.events.push_back({{"event_id", std::to_string(m.events.size() + 1) + "-0"},
                        {"task_id", text(task, "task_id")},
                        {"status", text(task, "status")},
                        {"updated_at", text(task, "updated_at")},
                        {"finished_at", text(task, "finished_at")},
                        {"invoice_number", text(task, "invoice_number")},
                        {"failure_reason", text(task, "failure_reason")}});
}

void CloudState::remember_buyer(Merchant& m, const std::string& name, const std::string& tax_id,
                                const std::string& email) {
    if (name.empty()) return;
    // Buyers are matched by exact name. A new tax id replaces the old one, an empty one leaves it,
    // and addresses pile up without duplicates.
    for (auto& buyer : m.buyers) {
        if (text(buyer, "name") != name) continue;
        if (!tax_id.empty()) buyer["tax_id"] = tax_id;
        json& emails = buyer["emails"];
        // operator[] creates a null entry when the buyer has no emails, and this turns it into a
        // list that can be appended to.
        if (!emails.is_array()) emails = json::array();
        // An empty address counts as known, so it is not added.
        bool known = email.empty();
        for (const auto& e : emails) known = known || e == email;
        if (!known) emails.push_back(email);
        return;
    }
    // The braces around email make a one-element array, the same shape the branch above appends
    // to.
    m.buyers.push_back(
        {{"name", name}, {"tax_id", tax_id}, {"emails", email.empty() ? json::array() : json{email}}});
}

json CloudState::quota_of(const Merchant& m) const {
    return {{"remaining_count", m.remaining_count},
            {"pending_delivery_count", m.pending_delivery_count},
            {"pdf_max_bytes", m.pdf_max_bytes}};
}

}  // namespace devcloud
