#include "records/task.h"

#include "platform/json_fields.h"
#include "platform/text.h"

namespace vantora::records {

using nlohmann::ordered_json;
using platform::text_of;
using platform::trim_blanks;

std::string invoice_subject_id_from_payload(const ordered_json& payload) {
    if (!payload.is_object()) return {};
    auto it = payload.find("invoice_subject");
    if (it == payload.end() || !it->is_object()) return {};
    std::string id = text_of(*it, "id");
    if (trim_blanks(id).empty()) id = text_of(*it, "public_id");
    return trim_blanks(id);
}

CloudTask cloud_task_from_json(const ordered_json& form) {
    CloudTask c;
    c.task_id = text_of(form, "task_id");
    if (trim_blanks(c.task_id).empty()) throw RecordError("开票任务缺少 task_id，未保存");
    c.status = trim_blanks(text_of(form, "status"));
    c.buyer_name = text_of(form, "buyer_name");
    c.buyer_tax_id = text_of(form, "buyer_tax_id");
    c.buyer_email = text_of(form, "buyer_email");
    c.total_amount = text_of(form, "total_amount");
    c.note = text_of(form, "note");
    c.items = platform::array_of(form, "items");
    const ordered_json subject = platform::object_of(form, "invoice_subject");
    c.subject_id = invoice_subject_id_from_payload(form);
    c.subject_name = text_of(subject, "name");
    c.subject_tax_id = text_of(subject, "tax_id");
    c.subject_province = text_of(subject, "province");
    c.subject_bank_name = text_of(subject, "bank_name");
    c.subject_bank_account = text_of(subject, "bank_account");
    const auto* preset = platform::field_of(subject, "bank_info_preset");
    c.subject_bank_info_preset = preset && platform::truthy(*preset);
    c.invoice_number = text_of(form, "invoice_number");
    c.local_pdf_path =
        form.contains("local_pdf_path") ? text_of(form, "local_pdf_path") : text_of(form, "local_path");
    c.failure_reason = text_of(form, "failure_reason");
    c.created_at = text_of(form, "created_at");
    c.finished_at = text_of(form, "finished_at");
    c.updated_at = text_of(form, "updated_at");
    return c;
}

std::vector<CloudTask> cloud_tasks_from_json(const ordered_json& list) {
    std::vector<CloudTask> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    for (const auto& form : list)
        if (form.is_object()) out.push_back(cloud_task_from_json(form));
    return out;
}

TaskEvent task_event_from_json(const ordered_json& event) {
    return {trim_blanks(text_of(event, "task_id")), trim_blanks(text_of(event, "status")),
            text_of(event, "updated_at"),           text_of(event, "finished_at"),
            text_of(event, "invoice_number"),       text_of(event, "failure_reason")};
}

TaskEvents task_events_from_json(const ordered_json& answer) {
    TaskEvents out;
    for (const auto& event : platform::array_of(answer, "events"))
        if (event.is_object()) out.events.push_back(task_event_from_json(event));
    out.latest_event_id = text_of(answer, "latest_event_id");
    const ordered_json* need = platform::field_of(answer, "need_reconcile");
    out.need_reconcile = need && platform::truthy(*need);
    return out;
}

}  // namespace vantora::records
