#pragma once
// Invoice tasks and their status changes as the cloud sends them: a task's form, once read.
#include "records/record_error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantora::records {

struct CloudTask {
    std::string task_id;  // never blank: a form without one is no task (RecordError)
    std::string status;   // trimmed; the store decides what an unknown one becomes
    std::string buyer_name;
    std::string buyer_tax_id;
    std::string buyer_email;
    std::string total_amount;
    std::string note;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::string subject_id;  // `invoice_subject`.`id`, else its `public_id`
    std::string subject_name;
    std::string subject_tax_id;
    std::string subject_province;
    std::string subject_bank_name;
    std::string subject_bank_account;
    bool subject_bank_info_preset = false;
    std::string invoice_number;
    std::string
        local_pdf_path;  // `local_pdf_path`, else `local_path`: the store keeps it only in its archive
    std::string failure_reason;
    std::string created_at;
    std::string finished_at;
    std::string updated_at;
};

CloudTask cloud_task_from_json(const nlohmann::ordered_json& form);
// Anything but a list is an empty one, entries that are no record are left out, and one form
// without a task identifier fails the list.
std::vector<CloudTask> cloud_tasks_from_json(const nlohmann::ordered_json& list);

// The subject identifier a task form or a request payload names in its `invoice_subject`.
std::string invoice_subject_id_from_payload(const nlohmann::ordered_json& payload);

struct TaskEvent {
    std::string task_id;  // trimmed
    std::string status;   // trimmed
    std::string updated_at;
    std::string finished_at;
    std::string invoice_number;
    std::string failure_reason;
};

TaskEvent task_event_from_json(const nlohmann::ordered_json& event);

// The answer of the task-event call.
struct TaskEvents {
    std::vector<TaskEvent> events;  // entries that are no record left out
    std::string latest_event_id;    // empty: the cursor stays
    bool need_reconcile = false;
};

TaskEvents task_events_from_json(const nlohmann::ordered_json& answer);

}  // namespace vantora::records
