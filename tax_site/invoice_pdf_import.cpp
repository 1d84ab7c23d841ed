/*
 * Checks a chosen PDF against one task and files a copy of it in the day folder. The checks run in
 * a fixed order and the first that fails sets refusal and returns, so nothing is written before
 * the last has passed. The file is read once: the text checks and the archived copy both come from
 * the same bytes in memory. An exception from any step ends up in refusal too.
 */
#include "tax_site/invoice_pdf_import.h"

#include "invoice_rules/line_rules.h"
#include "mail/pdf_archive.h"
#include "platform/file_replace.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/pdf_text.h"
#include "tax_site/text_util.h"

#include <fstream>
#include <sstream>

namespace vantora::tax_site {

namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The amount written with two decimals and standing alone: 51.85 is not found in 151.85 or 51.851.
bool holds_amount(const std::string& text, const std::string& amount) {
    // Resumes one character after a rejected hit, so in "151.85 51.85" the first match, inside the
    // larger amount, does not hide the second.
    for (auto at = text.find(amount); at != std::string::npos; at = text.find(amount, at + 1)) {
        // A point before the match rejects it as well as a digit: 51.85 is refused in "3.51.85".
        const bool clear_before = at == 0 || (!is_digit(text[at - 1]) && text[at - 1] != '.');
        const std::size_t end = at + amount.size();
        const bool clear_after = end >= text.size() || !is_digit(text[end]);
        if (clear_before && clear_after) return true;
    }
    return false;
}

// Empty when the total is not a decimal, which the caller treats as an amount not found. Half-even
// rounding takes 0.125 to 0.12 and 0.135 to 0.14.
std::string money_text(const std::string& total) {
    const auto value = invoice_rules::decimal_or_none(total);
    if (!value) return {};
    const auto rounded = value->quantize(invoice_rules::MONEY_QUANT, invoice_rules::Rounding::half_even);
    return rounded ? rounded->to_plain_text() : std::string();
}

}  // namespace

ImportedInvoicePdf import_invoice_pdf(const store::TaskRecord& task, const fs::path& pdf,
                                      const fs::path& day_folder,
                                      const std::vector<store::TaskRecord>& all_tasks) {
    ImportedInvoicePdf result;
    try {
        if (!mail::is_complete_pdf(pdf)) {
            result.refusal = "所选文件不是完整的PDF文件：" + utf8_of(pdf.filename());
            return result;
        }
        const std::string bytes = file_text(pdf);
        const std::string text = pdf_visible_text(bytes);
        const std::string number = flows::lone_invoice_number_in(text);
        if (number.empty()) {
            result.refusal = "PDF中读不到唯一的20位数电发票号码";
            return result;
        }
        // A task without a number accepts the one in the PDF; one that has a number must match it
        // exactly.
        if (!task.invoice_number.empty() && task.invoice_number != number) {
            result.refusal =
                "PDF的发票号码 " + number + " 与任务记录的发票号码 " + task.invoice_number + " 不一致";
            return result;
        }
        for (const auto& other : all_tasks) {
            // The task's own entry is skipped, so importing the same invoice twice is not refused.
            if (other.task_id != task.task_id && other.invoice_number == number) {
                result.refusal = "发票号码 " + number + " 已属于另一个任务（购方 " + other.buyer_name + "）";
                return result;
            }
        }
        const std::string buyer = trim_blanks(task.buyer_name);
        if (buyer.empty() || text.find(buyer) == std::string::npos) {
            result.refusal = "PDF中没有任务的购方名称：" + buyer;
            return result;
        }
        const std::string amount = money_text(task.total_amount);
        if (amount.empty() || !holds_amount(text, amount)) {
            result.refusal = "PDF中没有任务的金额：" + (amount.empty() ? task.total_amount : amount);
            return result;
        }
        const fs::path target =
            fs::absolute(day_folder) /
            path_from_utf8(flows::clean_buyer_for_file_name(buyer) + "_" + number + ".pdf");
        std::error_code same_error;
        // When the operator picks the archived copy itself, the write is skipped. If the
        // comparison fails, equivalent gives false and the bytes are written.
        if (!fs::exists(target) || !fs::equivalent(pdf, target, same_error))
            platform::write_file_replacing(target, bytes);
        // Set after the write, so a failed write leaves archived empty.
        result.archived = target;
        result.invoice_number = number;
    } catch (const std::exception& error) {
        result.refusal = std::string("导入发票PDF失败：") + error.what();
    }
    return result;
}

}  // namespace vantora::tax_site
