/*
 * Reads which invoice the tax site's result page is showing and finds the stored task it belongs
 * to. One script supplies total and issuing time, while number and buyer come from the readers
 * that the PDF download uses too. The matching step works on these facts and the task records
 * alone, without the page. It names a task only when exactly one record fits; otherwise it returns
 * a message for the operator, or nothing at all when the number is already recorded.
 */
#include "tax_site/flows/result_view.h"

#include "invoice_rules/line_rules.h"
#include "store/iso_time.h"
#include "tax_site/flows/flow_scripts.h"
#include "tax_site/flows/invoice_data.h"
#include "tax_site/flows/invoice_pdf.h"
#include "tax_site/text_util.h"

#include <chrono>

namespace vantora::tax_site::flows {

namespace {

using nlohmann::json;

// The submit is written before the click, the site stamps the issue: a small clock difference
// between this computer and the site is allowed for.
constexpr auto SUBMIT_TO_ISSUE_SLACK = std::chrono::minutes(10);

// Total and issuing time of the result on screen, by their labels or, for the time, a date-time
// standing alone; in a table, the cell under the heading.
const std::string RESULT_FIELDS = scripts::PRELUDE + R"JS(
if (!Array.from(document.querySelectorAll('button, .t-button, a, span')).some((el) => visible(el) && textOf(el) === '发票下载PDF')) return null;
const valueFor = (label) => {
  for (const th of document.querySelectorAll('th')) {
    if (!visible(th) || !textOf(th).includes(label)) continue;
    const row = th.parentElement, table = th.closest('table');
    const index = Array.from(row.children).indexOf(th);
    const next = table && Array.from(table.querySelectorAll('tr')).find((tr) => tr !== row && tr.children[index]);
    if (next) return textOf(next.children[index]);
  }
  for (const el of document.querySelectorAll('body *')) {
    if (!visible(el)) continue;
    const own = Array.from(el.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent).join('');
    const t = norm(own) || (el.children.length === 0 ? textOf(el) : '');
    if (!t.startsWith(label)) continue;
    const after = norm(t.slice(label.length).replace(/^[\s:：]+/, ''));
    if (after) return after;
    const sibling = el.nextElementSibling;
    if (sibling && visible(sibling)) return textOf(sibling);
    const parent = el.parentElement;
    if (parent) { const rest = norm(textOf(parent).replace(label, '').replace(/^[\s:：]+/, '')); if (rest) return rest; }
  }
  return '';
};
const total = (valueFor('价税合计').match(/\d+(?:\.\d+)?/) || [''])[0];
let time = valueFor('开票日期');
if (!/\d{4}\D?\d{2}\D?\d{2}\D*\d{2}\D?\d{2}\D?\d{2}/.test(time)) {
  const body = Array.from(document.querySelectorAll('body *')).filter((el) => visible(el) && el.children.length === 0).map(textOf).join('\n');
  const m = body.match(/(?<!\d)(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}|\d{14})(?!\d)/);
  time = m ? m[1] : '';
}
return { total, time };
)JS";

// Works byte by byte, which suits UTF-8 as well: no byte of a multi-byte character falls in the
// range of the ASCII digits.
std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// Compares values, not spelling, so "100" and "100.00" are equal. An amount that can't be read,
// such as the empty total of a page without one, equals nothing, not even another empty one.
bool same_money(const std::string& a, const std::string& b) {
    const auto x = invoice_rules::decimal_or_none(a);
    const auto y = invoice_rules::decimal_or_none(b);
    if (!x || !y) return false;
    return x->quantize(invoice_rules::MONEY_QUANT, invoice_rules::Rounding::half_even) ==
           y->quantize(invoice_rules::MONEY_QUANT, invoice_rules::Rounding::half_even);
}

bool within_slack(const std::string& issued_at, const std::string& submitted_at) {
    const auto issued = store::parse_iso_time(issued_at);
    const auto submitted = store::parse_iso_time(submitted_at);
    if (!issued || !submitted) return false;
    // The larger time minus the smaller keeps the gap positive whichever clock is ahead. A gap of
    // exactly ten minutes still counts, and a time that can't be parsed never does.
    const auto gap = *issued > *submitted ? *issued - *submitted : *submitted - *issued;
    return gap <= SUBMIT_TO_ISSUE_SLACK;
}

std::string described(const ResultViewFacts& facts) {
    return "购方 " + facts.buyer_name + "，金额 " + facts.total_amount +
           (facts.issued_at.empty() ? std::string() : "，开具时间 " + facts.issued_at);
}

}  // namespace

std::string issuing_time_as_iso(const std::string& shown) {
    const std::string d = digits_of(shown);
    // Separators don't matter, only the count: year, month, day, hour, minute and second make
    // 4+2+2+2+2+2 = 14 digits. A date without a time has 8 and gives an empty string.
    if (d.size() != 14) return {};
    // The page shows no zone, so China's +08:00 is attached; without it the time could not be
    // compared reliably with the task's own.
    const std::string iso = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                            d.substr(8, 2) + ":" + d.substr(10, 2) + ":" + d.substr(12, 2) + "+08:00";
    return store::parse_iso_time(iso) ? iso : std::string();
}

std::optional<ResultViewFacts> read_result_view(const Page& page) {
    try {
        const json fields = page.run_script(RESULT_FIELDS);
        // The script returns null when no visible "发票下载PDF" button is there, which means that this
        // is not a result page.
        if (!fields.is_object()) return std::nullopt;
        ResultViewFacts facts;
        // A number or buyer that can't be read becomes an empty string and doesn't void the other
        // facts; match_result_view decides what can be done with them.
        facts.invoice_number = get_invoice_number(page).value_or("");
        facts.buyer_name = trim_blanks(get_buyer_name(page).value_or(""));
        facts.total_amount = fields.value("total", std::string());
        facts.issued_at = issuing_time_as_iso(fields.value("time", std::string()));
        return facts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ResultViewMatch match_result_view(const ResultViewFacts& facts, const std::vector<store::TaskRecord>& tasks) {
    if (!is_digital_invoice_number(facts.invoice_number))
        return {std::nullopt, "税局结果页面上读不到发票号码（" + described(facts) + "）"};
    // Checked over all tasks, whatever their status, before any fitting: a number that is already
    // recorded needs no task, so the answer has neither an id nor a message.
    for (const auto& task : tasks)
        if (task.invoice_number == facts.invoice_number) return {};
    std::vector<const store::TaskRecord*> fitting;
    for (const auto& task : tasks) {
        // Only issued tasks that still lack both PDF and number are candidates; one with a
        // different number belongs to another invoice.
        if (task.status != store::ISSUED_PDF_MISSING_STATUS || !task.invoice_number.empty()) continue;
        if (trim_blanks(task.buyer_name) != facts.buyer_name) continue;
        if (!same_money(task.total_amount, facts.total_amount)) continue;
        // finished_at stands for the time of the submit. The check is skipped when the page gave
        // no time, and buyer and amount then decide alone.
        if (!facts.issued_at.empty() && !within_slack(facts.issued_at, task.finished_at)) continue;
        // The pointers refer into the caller's vector, which is not changed during this call.
        fitting.push_back(&task);
    }
    if (fitting.size() == 1) return {fitting.front()->task_id, {}};
    if (fitting.empty())
        return {std::nullopt, "税局结果页面上的发票 " + facts.invoice_number + "（" + described(facts) +
                                  "）与任何“已开具，待取PDF”的任务都不相符"};
    // Two invoices of the same amount for the same buyer, submitted minutes apart, can't be told
    // apart by these facts, so the choice is left to the operator.
    return {std::nullopt,
            "税局结果页面上的发票 " + facts.invoice_number + "（" + described(facts) + "）与 " +
                std::to_string(fitting.size()) +
                " 个“已开具，待取PDF”的任务都相符，无法确定是哪一个，请在任务编辑中导入发票PDF"};
}

}  // namespace vantora::tax_site::flows
