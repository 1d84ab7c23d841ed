// Endpoints for tests and the person at the demo: create buyers' requests, break
// paths on purpose, see what arrived, move tasks along.
#include "tools/devcloud/server_support.h"

namespace devcloud {
namespace {

void answer(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    // The replace handler swaps invalid UTF-8 for a substitute character. Without it dump() would
    // throw on, say, a recorded body that holds raw bytes.
    res.set_content(body.dump(2, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

json parse_object(const std::string& body) {
    // With exceptions turned off a malformed body parses to a discarded value, which is no object.
    // It becomes {} like an array or a bare number would, and the handlers then work with their
    // defaults.
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

// On nullptr the 404 is already written, so the caller only has to return. The pointer leads into
// the merchants map and is for use while the caller holds the mutex.
Merchant* merchant_for(CloudState& state, const json& body, httplib::Response& res) {
    std::string username = text(body, "username");
    if (username.empty()) username = state.default_username;
    auto found = state.merchants.find(username);
    if (found == state.merchants.end()) {
        answer(res, {{"message", "no such account: " + username}}, 404);
        return nullptr;
    }
    return &found->second;
}

}  // namespace

// These handlers are registered on the server directly and not through route(), so admin calls are
// not logged in received and cannot be caught by the hold and failure rules they manage. Each
// handler holds the mutex for its whole run.
void register_admin_routes(httplib::Server& server, CloudState& state) {
    server.Post("/__admin/requests", [&state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        json body = parse_object(req.body);
        Merchant* m = merchant_for(state, body, res);
        if (!m) return;
        // A buyer that is missing or not an object reads as an empty name and ends in the same
        // 400.
        if (text(body.value("buyer", json::object()), "name").empty())
            return answer(res, {{"message", "buyer.name is required"}}, 400);
        // The reference points into the merchant's request vector and holds only until the next
        // request is added; the lock keeps that from happening before the answer is built.
        StoredRequest& created = state.create_request(*m, body);
        answer(res, {{"request", created.record}});
    });

    // {"path", "method"?, "status" (0 drops the connection), "body"?, "content_type"?, "times"?}
    server.Post("/__admin/failures", [&state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        json body = parse_object(req.body);
        FailureRule rule;
        rule.path = text(body, "path");
        rule.method = text(body, "method");
        rule.status = body.value("status", 500);
        // A body given as JSON is turned into text, so {"ok": false} is sent as {"ok":false},
        // while a string goes out as it stands. A missing one stays empty and inject_failure puts
        // its own message there.
        rule.body =
            body.contains("body") && !body["body"].is_string() ? body["body"].dump() : text(body, "body");
        rule.content_type = text(body, "content_type", "application/json");
        rule.times = body.value("times", 1);
        // Zero has to be refused: inject_failure counts down only from positive values, so a rule
        // with 0 would never be used up and would act like a negative one.
        if (rule.path.empty() || rule.times == 0)
            return answer(res, {{"message", "path and times are required"}}, 400);
        // The first matching rule wins, so rules for one path are used up in the order they were
        // added: 503 twice and then 500 once answers 503, 503, 500.
        state.failures.push_back(rule);
        answer(res, {{"ok", true}, {"failures", state.failures.size()}});
    });
    server.Delete("/__admin/failures", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        state.failures.clear();
        answer(res, {{"ok", true}});
    });

    // {"path", "times"?}: calls on the path wait until DELETE; GET counts the calls held so far.
    server.Post("/__admin/holds", [&state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        json body = parse_object(req.body);
        HoldRule rule{text(body, "path"), body.value("times", 1)};
        // hold_if_asked decrements before it compares with 0, so a rule starting at 0 would go to
        // -1 and hold calls without end.
        if (rule.path.empty() || rule.times == 0) return answer(res, {{"message", "path is required"}}, 400);
        state.holds.push_back(rule);
        // The count is not reset when holds are added or released, so a test should compare it
        // with the value returned here and not with 0.
        answer(res, {{"ok", true}, {"held", state.held_calls}});
    });
    server.Get("/__admin/holds", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        answer(res, {{"held", state.held_calls}, {"rules", state.holds.size()}});
    });
    server.Delete("/__admin/holds", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        state.holds.clear();
        // Clearing the rules only spares later calls. Those already waiting compare this number
        // with the one they saw on entry, so it must change before the notify; they go on once
        // this handler gives up the mutex.
        ++state.hold_release;
        state.changed.notify_all();
        answer(res, {{"ok", true}, {"held", state.held_calls}});
    });

    // ?path=... keeps only requests whose path starts with it.
    server.Get("/__admin/received", [&state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        std::string prefix = req.has_param("path") ? req.get_param_value("path") : "";
        json list = json::array();
        // rfind at position 0 is a prefix test: "/api" keeps "/api/x" but not "/v1/api". An empty
        // prefix matches every entry.
        for (const auto& entry : state.received)
            if (text(entry, "path").rfind(prefix, 0) == 0) list.push_back(entry);
        answer(res, {{"received", list}});
    });
    server.Delete("/__admin/received", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        state.received.clear();
        answer(res, {{"ok", true}});
    });

    // {"status", "invoice_number"?, "failure_reason"?}: as if the task moved on elsewhere.
    server.Post(R"(/__admin/tasks/([^/]+)/status)",
                [&state](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(state.mutex);
                    json body = parse_object(req.body);
                    Merchant* m = merchant_for(state, body, res);
                    if (!m) return;
                    json* task = state.find_task(*m, req.matches[1]);
                    if (!task) return answer(res, {{"message", "no such task"}}, 404);
                    // Fields absent from the body keep the task's present value, while an explicit
                    // null is read as "" and clears it.
                    if (body.contains("invoice_number"))
                        (*task)["invoice_number"] = text(body, "invoice_number");
                    if (body.contains("failure_reason"))
                        (*task)["failure_reason"] = text(body, "failure_reason");
                    // The fields above are set first, so the task already carries them when its
                    // status changes. Without "status" the task goes to success.
                    set_task_status(state, *m, *task, text(body, "status", "success"));
                    answer(res, {{"task", *task}});
                });

    server.Get("/__admin/state", [&state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        std::string username = req.has_param("username") ? req.get_param_value("username") : "";
        json accounts = json::object();
        for (const auto& [name, m] : state.merchants) {
            // An unknown username gives an empty accounts object here, not a 404.
            if (!username.empty() && name != username) continue;
            json requests = json::array();
            for (const auto& r : m.requests) requests.push_back({{"status", r.status}, {"record", r.record}});
            accounts[name] = {{"requests", requests},
                              {"tasks", m.tasks},
                              {"events", m.events.size()},
                              {"quota", state.quota_of(m)},
                              {"deliveries", m.deliveries},
                              {"email_configs", m.email_configs},
                              {"ai_used_count", m.ai_used_count}};
        }
        // The username filter does not apply to devices: they are listed for all accounts.
        json devices = json::array();
        for (const auto& [id, d] : state.devices)
            devices.push_back(
                {{"device_id", id}, {"username", d.username}, {"password_changed", d.password_changed}});
        answer(res, {{"accounts", accounts}, {"devices", devices}});
    });
}

}  // namespace devcloud
