// Buyers' invoice requests: the pending list, the long poll, saving, approving, deleting.
#include "tools/devcloud/server_support.h"

#include <chrono>

namespace devcloud {
namespace {

// An empty subject_id means no filter and lets all requests through.
bool of_subject(const StoredRequest& r, const std::string& subject_id) {
    return subject_id.empty() ||
           text(r.record.value("invoice_subject", json::object()), "public_id") == subject_id;
}

StoredRequest* find_request(Merchant& m, const std::string& id) {
    for (auto& r : m.requests)
        if (text(r.record, "id") == id) return &r;
    return nullptr;
}

// The review payload's fields as the cloud keeps them on the request.
void apply_review(json& record, const json& payload) {
    // Each field takes the payload's value and otherwise keeps the one on the record: a payload
    // holding just a note leaves buyer and amount as they were.
    json& buyer = record["buyer"];
    buyer["name"] = text(payload, "buyer_name", text(buyer, "name"));
    buyer["tax_id"] = text(payload, "buyer_tax_id", text(buyer, "tax_id"));
    buyer["email"] = text(payload, "buyer_email", text(buyer, "email"));
    buyer["phone"] = text(payload, "buyer_phone", text(buyer, "phone"));
    record["total_amount"] = text(payload, "total_amount", text(record, "total_amount"));
    record["note"] = text(payload, "note", text(record, "note"));
    if (payload.contains("items") && payload["items"].is_array()) record["items"] = payload["items"];
}

}  // namespace

void register_request_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", "/api/client/requests/pending/", Access::device, [](Call& call) {
        std::string subject_id = call.query("subject_id");
        json list = json::array();
        for (const auto& r : call.merchant->requests)
            if (r.status == "submitted" && of_subject(r, subject_id)) list.push_back(r.record);
        call.reply({{"ok", true}, {"requests", list}});
    });

    // Held open until a request arrives for this device or the wait ends.
    route(server, state, "GET", "/api/client/notifications/wait/", Access::device, [](Call& call) {
        std::string subject_id = call.query("subject_id");
        // Ids are copied because waiting releases the lock and other requests may change devices
        // or merchants meanwhile; collect looks both up afresh each time.
        std::string device_id = call.device->device_id;
        std::string username = call.merchant->username;
        // The deadline is fixed once, so wake-ups for unrelated changes do not lengthen the wait.
        // A setting of 0.5 becomes 500 ms.
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(call.state.long_poll_seconds * 1000));
        auto collect = [&] {
            Device& device = call.state.devices.at(device_id);
            json fresh = json::array();
            for (const auto& r : call.state.merchant(username).requests) {
                // The cursor moves past each newer request, delivered or not, so this device does
                // not examine it again. With cursor 4 and requests 5 for another subject and 6 for
                // this one, the answer holds 6 and the cursor ends at 6. This relies on requests
                // being stored in rising seq order.
                if (r.seq <= device.notify_cursor) continue;
                device.notify_cursor = r.seq;
                if (r.status == "submitted" && of_subject(r, subject_id)) fresh.push_back(r.record);
            }
            return fresh;
        };
        for (;;) {
            // Collecting comes before waiting, so requests already there are answered at once. The
            // lock is held from here until wait_until gives it up, so no change made under it
            // slips in between.
            json fresh = collect();
            if (!fresh.empty() || call.state.shutting_down)
                return call.reply({{"ok", true}, {"requests", fresh}});
            // A timeout is an ordinary answer, with an empty list if the last collect finds
            // nothing. Other wake-ups go round the loop again.
            if (call.state.changed.wait_until(call.lock, deadline) == std::cv_status::timeout)
                return call.reply({{"ok", true}, {"requests", collect()}});
        }
    });

    route(server, state, "POST", "/api/client/requests/save/", Access::device, [](Call& call) {
        json body = call.body();
        StoredRequest* r = find_request(*call.merchant, text(body, "request_id"));
        if (!r || r->status != "submitted") return call.fail(400, "开票申请不存在或已处理");
        apply_review(r->record, body);
        call.reply({{"ok", true}, {"request", r->record}});
    });

    route(server, state, "POST", "/api/client/requests/approve/", Access::device, [](Call& call) {
        json body = call.body();
        Merchant& m = *call.merchant;
        std::string operation = text(body, "local_operation_id");
        // A repeated approval (the client retries after a lost answer) gets the same task.
        if (auto known = m.approvals.find(operation); !operation.empty() && known != m.approvals.end()) {
            // If the remembered task cannot be found, the call goes on as a first approval and
            // still has to pass the submitted check.
            if (json* task = call.state.find_task(m, known->second))
                return call.reply({{"ok", true}, {"duplicate", true}, {"task", *task}});
        }
        StoredRequest* r = find_request(m, text(body, "request_id"));
        if (!r || r->status != "submitted") return call.fail(400, "开票申请不存在或已处理");
        if (text(body, "buyer_name").empty() && text(r->record["buyer"], "name").empty())
            return call.fail(400, "购方名称不能为空");
        // The edits are applied before the task is built, so the task gets the reviewed values.
        // Both status copies are then set: the handlers here test r->status, and the record is
        // what clients receive.
        apply_review(r->record, body);
        r->status = "approved";
        r->record["status"] = "approved";
        json fields = {{"request_id", text(r->record, "id")},
                       {"buyer_name", text(r->record["buyer"], "name")},
                       {"buyer_tax_id", text(r->record["buyer"], "tax_id")},
                       {"buyer_email", text(r->record["buyer"], "email")},
                       {"total_amount", text(r->record, "total_amount")},
                       {"note", text(r->record, "note")},
                       {"items", r->record["items"]}};
        // The request's own copy of the subject serves as fallback when the merchant no longer has
        // that subject.
        json subject = r->record.value("invoice_subject", json::object());
        if (json* s = call.state.find_by_public_id(m.subjects, text(subject, "public_id"))) subject = *s;
        json& task = call.state.create_task(m, fields, subject, "client_review");
        if (!operation.empty()) m.approvals[operation] = text(task, "task_id");
        call.reply({{"ok", true}, {"task", task}});
    });

    route(server, state, "POST", "/api/client/requests/delete/", Access::device, [](Call& call) {
        StoredRequest* r = find_request(*call.merchant, text(call.body(), "request_id"));
        if (!r) return call.fail(404, "开票申请不存在");
        // The entry stays in the list with a new status, which takes it out of the pending list
        // and blocks saving and approving.
        r->status = "deleted";
        r->record["status"] = "deleted";
        call.reply({{"ok", true}});
    });
}

}  // namespace devcloud
