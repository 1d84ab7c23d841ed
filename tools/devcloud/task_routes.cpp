// Invoicing tasks: pulls, the event stream, reconciliation, edits and the executor's reports.
#include "tools/devcloud/server_support.h"

#include <chrono>
#include <cstdlib>

namespace devcloud {
namespace {

// Caps one answer of the event stream. If event identifiers number the events from 1, a client
// without a cursor facing 450 events gets 200, 200 and then 50, sending back latest_event_id each
// time.
constexpr size_t EVENTS_PER_ANSWER = 200;

// Both the pull filter and is_terminal rest on this list, so a new open status has to be added
// here or its tasks count as finished.
bool is_waiting(const std::string& status) {
    return status == "pending" || status == "locked" || status == "running";
}
// Any other non-empty status is final, even one this code does not know. An empty status is
// neither waiting nor terminal, so such a task can still be edited.
bool is_terminal(const std::string& status) { return !status.empty() && !is_waiting(status); }

std::string subject_of(const json& task) {
    return text(task.value("invoice_subject", json::object()), "public_id");
}

// The leading number of an event identifier such as "12-0"; -1 when it has none.
long long event_number(const std::string& id) {
    // The first character is checked by hand because strtoll returns 0 for text without digits,
    // and 0 is a valid position meaning the start of the stream. "12-0" gives 12 and "abc" gives
    // -1.
    if (id.empty() || id[0] < '0' || id[0] > '9') return -1;
    return std::strtoll(id.c_str(), nullptr, 10);
}

// The handlers and set_task_status change a status only through here. The fields are set before
// the event is recorded, so the recorder sees the task in its new state. A waiting status clears
// finished_at, which is how a closed task is reopened.
void finish_task(CloudState& state, Merchant& m, json& task, const std::string& status) {
    std::string now = now_text();
    task["status"] = status;
    task["updated_at"] = now;
    task["finished_at"] = is_terminal(status) ? now : "";
    state.record_task_event(m, task);
}

}  // namespace

void register_task_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", "/api/client/tasks/pull/", Access::device, [](Call& call) {
        bool waiting_only = call.query("status") == "waiting";
        std::string subject_id = call.query("subject_id");
        // atoi gives 0 for an empty or non-numeric value, which leaves the date filter off.
        int days = std::atoi(call.query("days").c_str());
        // Task times carry their own offset; comparing the date prefix is close enough here.
        std::string since;
        // Waiting tasks are returned whatever their age, so an old open task cannot drop out of a
        // client's list.
        if (!waiting_only && days > 0) {
            auto cut = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
            // Shifting by eight hours before gmtime yields the calendar date at UTC+8 whatever the
            // host's time zone: 20:00 UTC on 1 May becomes 2 May.
            std::time_t t = std::chrono::system_clock::to_time_t(cut + std::chrono::hours(8));
            char buffer[16];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%d", std::gmtime(&t));
            since = buffer;
        }
        json list = json::array();
        for (const auto& task : call.merchant->tasks) {
            if (waiting_only && !is_waiting(text(task, "status"))) continue;
            if (!subject_id.empty() && subject_of(task) != subject_id) continue;
            // A created_at that begins with the cut date is longer than the bare date and so sorts
            // after it, which keeps the whole cut day in the answer.
            if (!since.empty() && text(task, "created_at") < since) continue;
            list.push_back(task);
        }
        call.reply({{"ok", true}, {"tasks", list}});
    });

    route(server, state, "GET", "/api/client/tasks/events/", Access::device, [](Call& call) {
        const auto& events = call.merchant->events;
        std::string cursor = call.query("last_event_id");
        long long after = cursor.empty() ? 0 : event_number(cursor);
        long long latest = static_cast<long long>(events.size());
        // An unknown cursor (for example after devcloud restarted) asks for a full reconcile.
        if (after < 0 || after > latest) {
            return call.reply({{"ok", true},
                               {"events", json::array()},
                               {"latest_event_id", std::to_string(latest) + "-0"},
                               {"need_reconcile", true}});
        }
        json list = json::array();
        // The cursor's number counts the events already seen, so it is also the index of the first
        // unseen one: "12-0" starts at events[12], the thirteenth. A cursor equal to the size
        // gives an empty list.
        for (size_t i = static_cast<size_t>(after); i < events.size() && list.size() < EVENTS_PER_ANSWER; ++i)
            list.push_back(events[i]);
        // With nothing new the client gets its own cursor back and keeps its place. Without a
        // cursor the list is empty only when there are no events, which gives "0-0".
        std::string next = list.empty() ? (cursor.empty() ? std::to_string(latest) + "-0" : cursor)
                                        : text(list.back(), "event_id");
        call.reply({{"ok", true}, {"events", list}, {"latest_event_id", next}, {"need_reconcile", false}});
    });

    route(server, state, "POST", "/api/client/tasks/reconcile/", Access::device, [](Call& call) {
        json list = json::array();
        for (const auto& id : call.body().value("task_ids", json::array())) {
            // Entries that are not strings and identifiers that match no task are left out without
            // an error, so the answer can be shorter than the request.
            if (!id.is_string()) continue;
            if (json* task = call.state.find_task(*call.merchant, id.get<std::string>()))
                list.push_back(*task);
        }
        call.reply({{"ok", true}, {"tasks", list}});
    });

    route(server, state, "POST", R"(/api/client/tasks/([^/]+)/save/)", Access::device, [](Call& call) {
        json* task = call.state.find_task(*call.merchant, call.path_part(1));
        if (!task) return call.reply({{"ok", false}, {"error", "任务不存在"}}, 404);
        // This refusal goes out with HTTP status 200, unlike the 404 above, so a caller has to
        // look at "ok".
        if (is_terminal(text(*task, "status")))
            return call.reply({{"ok", false}, {"error", "任务已结束，不能修改"}});
        json body = call.body();
        // Only keys present in the body are written; the others keep their values.
        for (const char* key : {"buyer_name", "buyer_tax_id", "buyer_email", "total_amount", "note"})
            if (body.contains(key)) (*task)[key] = text(body, key);
        if (body.contains("items") && body["items"].is_array()) (*task)["items"] = body["items"];
        (*task)["updated_at"] = now_text();
        call.reply({{"ok", true}, {"task", *task}});
    });

    // A repeated report of the same result is harmless: the task simply keeps it.
    route(server, state, "POST", R"(/api/executor/tasks/([^/]+)/complete/)", Access::device, [](Call& call) {
        json* task = call.state.find_task(*call.merchant, call.path_part(1));
        if (!task) return call.reply({{"ok", false}, {"error", "任务不存在"}}, 404);
        json body = call.body();
        (*task)["invoice_number"] = text(body, "invoice_number");
        (*task)["local_path"] = text(body, "local_path");
        (*task)["local_pdf_path"] = text(body, "local_path");
        (*task)["file_name"] = text(body, "file_name");
        (*task)["failure_reason"] = "";
        // A repeat skips finish_task, so finished_at keeps the first time and no second event is
        // recorded, although the fields above are written again.
        if (text(*task, "status") != "success") finish_task(call.state, *call.merchant, *task, "success");
        call.reply({{"ok", true}});
    });

    route(server, state, "POST", R"(/api/executor/tasks/([^/]+)/fail/)", Access::device, [](Call& call) {
        json* task = call.state.find_task(*call.merchant, call.path_part(1));
        if (!task) return call.reply({{"ok", false}, {"error", "任务不存在"}}, 404);
        json body = call.body();
        (*task)["failure_reason"] = text(body, "failure_reason");
        // Both results are terminal, since neither is in the waiting list.
        std::string status = flag(body, "need_manual") ? "need_manual" : "failed";
        if (text(*task, "status") != status) finish_task(call.state, *call.merchant, *task, status);
        call.reply({{"ok", true}});
    });
}

void set_task_status(CloudState& state, Merchant& m, json& task, const std::string& status) {
    finish_task(state, m, task, status);
}

}  // namespace devcloud
