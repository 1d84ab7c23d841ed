#pragma once
#include "records/task.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace vantora::store {

// What the cloud sends: a task's form and its status changes.
using records::CloudTask;
using records::TaskEvent;

inline constexpr std::array<std::string_view, 7> TASK_STATUSES = {
    "pending", "locked", "running", "success", "failed", "cancelled", "need_manual"};
inline constexpr std::array<std::string_view, 4> TERMINAL_TASK_STATUSES = {"success", "failed", "cancelled",
                                                                           "need_manual"};

// Local only, never sent by the cloud: the invoice was submitted on the tax site but its PDF is not
// in hand. No run picks it again, no waiting cloud copy or event reopens it, and the cloud hears
// nothing of it until the PDF is there and the task is a success.
inline constexpr std::string_view ISSUED_PDF_MISSING_STATUS = "issued_pdf_missing";

inline bool is_task_status(std::string_view status) {
    for (auto s : TASK_STATUSES)
        if (s == status) return true;
    return false;
}
inline bool is_terminal_task_status(std::string_view status) {
    for (auto s : TERMINAL_TASK_STATUSES)
        if (s == status) return true;
    return false;
}

// One row of invoice_tasks as every reader sees it.
struct TaskRecord {
    std::string task_id;
    std::string buyer_name;
    std::string buyer_tax_id;
    std::string buyer_email;
    std::string total_amount;
    std::string status;
    std::string sync_status;
    std::string invoice_subject_id;
    std::string invoice_subject_name;
    std::string invoice_subject_tax_id;
    std::string invoice_subject_province;
    std::string invoice_subject_bank_name;
    std::string invoice_subject_bank_account;
    bool invoice_subject_bank_info_preset = false;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::string note;
    std::string invoice_number;
    std::string local_pdf_path;
    std::string failure_reason;
    std::string finished_at;
    std::string created_at;
    std::string updated_at;
};

void to_json(nlohmann::ordered_json& j, const TaskRecord& task);
void to_json(nlohmann::json& j, const TaskRecord& task);
// Missing keys keep their defaults; wrong types count as absent.
void from_json(const nlohmann::ordered_json& j, TaskRecord& task);
void from_json(const nlohmann::json& j, TaskRecord& task);

}  // namespace vantora::store
