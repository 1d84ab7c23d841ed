/*
 * Issues the waiting invoice tasks one after another through a tax site page, and records in the
 * store how far each one got. A run first settles leftovers: interrupted mails, late PDFs and a
 * result still open on the page. Each task then goes through checks and the browser flow, and ends
 * in take_pdf or record_flow_failure. Once a submit is recorded, the task is only ever completed
 * with its PDF, by late adoption, a download retry or a manual import. Mails go out on detached
 * threads that work on copies, counted in a shared MailThreads.
 */
#include "tax_site/auto_invoice_runner.h"

#include "platform/diagnostic_log.h"
#include "platform/text.h"

#include "invoice_rules/decimal.h"
#include "invoice_rules/line_rules.h"
#include "invoice_rules/text.h"
#include "mail/email_sender.h"
#include "mail/invoice_email_text.h"
#include "store/text_limits.h"
#include "tax_site/invoice_pdf_import.h"
#include "tax_site/text_util.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vantora::tax_site {

using invoice_rules::Decimal;
using store::TaskRecord;

namespace {

// Rethrowing is the one way to look inside an exception_ptr. The text is copied into the returned
// string before the handler ends, so it doesn't depend on the exception object. Anything not
// derived from std::exception gets a fixed text.
std::string error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

// Gives the amount as text at the money precision, with ties going to the even digit. If the value
// can't be quantized, its unrounded text is used, so a message can still show the number.
std::string money_text(const Decimal& value) {
    auto rounded = value.quantize(invoice_rules::MONEY_QUANT, invoice_rules::Rounding::half_even);
    return rounded ? rounded->to_plain_text() : value.to_plain_text();
}

// A callback that fails must not turn a finished step into a failed one.
void call_quietly(const std::function<void(const std::string&)>& callback, const std::string& text) {
    // Callbacks are optional: an empty std::function would throw when called, so it is skipped
    // here.
    if (!callback) return;
    try {
        callback(text);
    } catch (...) {
        platform::diagnostic_caught("tax_site", "a log or update callback failed");
    }
}

std::string buyer_prefix(const TaskRecord& task) { return "[" + task.buyer_name + "] "; }

// What the task shows between the click on "发票开具" and the PDF in hand.
constexpr const char* SUBMITTED_REASON = "已提交开具，正在获取发票PDF";

}  // namespace

// Counts the follow-up mail threads still running; each thread holds it, so it outlives the runner.
struct AutoInvoiceRunner::MailThreads {
    // Guards `running`. start_follow_up_mail takes it to count a thread in, and
    // wait_for_background_mail holds it while it checks for zero.
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    // Must run exactly once for each increment of `running`, either at the end of the mail thread
    // or when the thread could not be created. A missed call would make wait_for_background_mail
    // run into its timeout.
    void finished() {
        std::lock_guard lock(mutex);
        --running;
        idle.notify_all();
    }
};

// Builds the real implementation of every step. The lambdas share ownership of the browser manager
// and ask it for the page at each call, so a browser opened or closed later is noticed. A null
// manager behaves like a closed browser. Adopting a staged PDF and sending mail need no page at
// all.
AutoInvoiceServices AutoInvoiceServices::standard(std::shared_ptr<BrowserManager> browser_manager,
                                                  flows::Pacing pacing) {
    AutoInvoiceServices services;
    services.page_attached = [browser_manager] {
        return browser_manager && browser_manager->page() != nullptr;
    };
    services.run_flow = [browser_manager, pacing](const TaskRecord& task, const InvoiceFlowOptions& options) {
        // Held for the whole flow: a concurrent close of the manager must not pull the tab away.
        const std::shared_ptr<Page> page = browser_manager ? browser_manager->page() : nullptr;
        if (!page) throw TaxSiteError("浏览器未打开");
        // The flow takes a predicate rather than a token. The token is copied into the lambda, and
        // copies share one stop state, so a stop requested during the flow is seen at its next
        // check.
        const std::stop_token stop = options.stop;
        return flows::run_tax_site_flow(
            *page, task, options.pdf_dir, options.log, [stop] { return stop.stop_requested(); },
            options.check_bank_account_prompt, pacing, {options.before_submit, options.on_result_view});
    };
    services.adopt_pdf = [](const TaskRecord& task, const std::filesystem::path& pdf_dir) {
        return flows::adopt_staged_invoice_pdf(pdf_dir, {task.task_id, task.buyer_name, task.invoice_number});
    };
    services.fetch_pdf = [browser_manager, pacing](const TaskRecord& task,
                                                   const std::filesystem::path& pdf_dir) {
        const std::shared_ptr<Page> page = browser_manager ? browser_manager->page() : nullptr;
        if (!page) throw TaxSiteError("浏览器未打开");
        return flows::download_invoice_pdf(*page, pdf_dir,
                                           {task.task_id, task.buyer_name, task.invoice_number}, pacing);
    };
    // Without a page this returns nullopt instead of throwing, since offer_result_view treats that
    // as nothing to offer, not as a failure.
    services.read_result_view = [browser_manager]() -> std::optional<flows::ResultViewFacts> {
        const std::shared_ptr<Page> page = browser_manager ? browser_manager->page() : nullptr;
        if (!page) return std::nullopt;
        return flows::read_result_view(*page);
    };
    // Called on the mail thread, so subject and body are built there from the thread's own copy of
    // the task.
    services.send_invoice_mail = [](const TaskRecord& task, const std::string& recipient,
                                    const std::string& pdf_path, const store::EmailConfig& config) {
        const mail::InvoiceEmailText text = mail::build_invoice_email_message(task);
        return mail::send_email(recipient, pdf_path, mail::smtp_parameters_from_config(config), text.subject,
                                text.body);
    };
    return services;
}

AutoInvoiceRunner::AutoInvoiceRunner(std::shared_ptr<BrowserManager> browser_manager,
                                     store::ClientStore store, store::EmailConfig email_config,
                                     std::filesystem::path pdf_dir, LogCallback log,
                                     TaskUpdateCallback on_task_update, std::string subject_filter,
                                     OfficialMailCallback official_mail, AutoInvoiceServices services)
    : browser_manager_(std::move(browser_manager)),
      store_(std::move(store)),
      email_config_(std::move(email_config)),
      pdf_dir_(std::move(pdf_dir)),
      log_(std::move(log)),
      on_task_update_(std::move(on_task_update)),
      subject_filter_(std::move(subject_filter)),
      official_mail_(std::move(official_mail)),
      services_(std::move(services)),
      mail_threads_(std::make_shared<MailThreads>()) {
    // Built from the member, because the constructor parameter has already been moved from. Only
    // the empty entries are filled in, so a caller can replace a single step and keep the standard
    // ones for the rest.
    auto standard = AutoInvoiceServices::standard(browser_manager_);
    if (!services_.page_attached) services_.page_attached = standard.page_attached;
    if (!services_.run_flow) services_.run_flow = standard.run_flow;
    if (!services_.adopt_pdf) services_.adopt_pdf = standard.adopt_pdf;
    if (!services_.fetch_pdf) services_.fetch_pdf = standard.fetch_pdf;
    if (!services_.read_result_view) services_.read_result_view = standard.read_result_view;
    if (!services_.send_invoice_mail) services_.send_invoice_mail = standard.send_invoice_mail;
    // A folder that cannot be made shows up as the download's own failure.
    std::error_code ignored;
    std::filesystem::create_directories(pdf_dir_, ignored);
}

// Does not wait for mail threads, which are detached and own their data. A caller that wants the
// mails finished before the process ends has to call wait_for_background_mail first.
AutoInvoiceRunner::~AutoInvoiceRunner() = default;

void AutoInvoiceRunner::log(const std::string& line) const { call_quietly(log_, line); }

// Tells the listener which task changed. Each call in this class comes after the matching store
// write, so a listener that reloads the task finds the new state. Keep that order when adding a
// status change.
void AutoInvoiceRunner::notify(const std::string& task_id) const { call_quietly(on_task_update_, task_id); }

void AutoInvoiceRunner::report_progress(const RunProgress& progress) const {
    if (!progress_) return;
    try {
        progress_(progress);
    } catch (...) {
        platform::diagnostic_caught("tax_site", "progress callback failed");
    }
}

// Returns true as soon as no mail thread is running, at once if there is none, and false if some
// are still busy at the timeout. It says nothing about whether the mails were delivered.
bool AutoInvoiceRunner::wait_for_background_mail(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mail_threads_->mutex);
    return mail_threads_->idle.wait_for(lock, timeout, [this] { return mail_threads_->running == 0; });
}

// Compares the sum of the item amounts with the task total; an empty result means no objection.
// Without a readable total or without items there is nothing to compare, and the task passes.
// Items of 60 and 40 pass against a total of 100, but against 120 they give a message naming both
// figures. Items are numbered from 1 in the messages.
std::string AutoInvoiceRunner::validate_task_amount_consistency(const TaskRecord& task) {
    const auto total = invoice_rules::decimal_or_none(task.total_amount);
    if (!total || !task.items.is_array() || task.items.empty()) return {};
    Decimal sum;
    int number = 0;
    for (const auto& item : task.items) {
        ++number;
        if (!item.is_object()) return "第 " + std::to_string(number) + " 条商品明细格式无效";
        const auto it = item.find("amount");
        // An item without an "amount" key ends up like one whose amount can't be read: the task is
        // refused rather than the item counted as zero.
        const auto amount = it == item.end() ? std::nullopt : invoice_rules::decimal_of_json(*it);
        if (!amount) return "第 " + std::to_string(number) + " 条商品明细金额小计无效";
        sum += *amount;
    }
    // The exact sum is rounded once, at the end, and both sides go through the same rounding, so
    // rounding differences of single items can't add up to a false mismatch.
    const std::string sum_text = money_text(sum);
    const std::string total_text = money_text(*total);
    if (sum_text == total_text) return {};
    return "商品明细金额合计 " + sum_text + " 与任务总金额 " + total_text + " 不一致";
}

// Returns one message naming every subject whose bank details are incomplete, or an empty string.
// Details on the task come first, and the cached subject fills only the blanks. The set names a
// subject once however many tasks use it. Values taken from the cache stay in local variables
// here; complete_bank_fields copies them into the task later. Only the preset flag is written to
// the task.
std::string AutoInvoiceRunner::bank_check_message(std::vector<TaskRecord>& tasks) const {
    std::set<std::string> missing;
    for (auto& task : tasks) {
        const std::string subject = platform::trim_blanks(task.invoice_subject_name);
        // A task without a subject name can't be looked up or named in the message, and one marked
        // as preset needs no details, so neither can block the run.
        if (subject.empty() || task.invoice_subject_bank_info_preset) continue;
        std::string bank_name = platform::trim_blanks(task.invoice_subject_bank_name);
        std::string bank_account = platform::trim_blanks(task.invoice_subject_bank_account);
        if (bank_name.empty() || bank_account.empty()) {
            std::optional<store::SubjectRecord> cached;
            try {
                cached = store_.get_subject_by_name(subject);
            } catch (...) {
                // An unreadable cache counts as no cached entry, so the subject is reported as
                // incomplete if the task itself lacks a field.
                platform::diagnostic_caught("tax_site", "cached subject unreadable for the bank details");
            }
            if (cached && cached->bank_info_preset != 0) {
                task.invoice_subject_bank_info_preset = true;
                continue;
            }
            if (cached) {
                if (bank_name.empty()) bank_name = platform::trim_blanks(cached->bank_name);
                if (bank_account.empty()) bank_account = platform::trim_blanks(cached->bank_account);
            }
        }
        if (bank_name.empty() || bank_account.empty()) missing.insert(subject);
    }
    if (missing.empty()) return {};
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : "、") + name;
    return "以下开票主体的银行信息不完整，无法自动开票：\n\n" + names +
           "\n\n请先在【设置】→【开票主体银行信息】中获取并保存完整的开户银行和银行账号。";
}

// Fills blank bank fields of the in-memory task from the cached subject; nothing is written to the
// store. Each field is handled alone: a task with a bank name but no account keeps its name and
// gets only the account. If the cache has no entry or can't be read, the task stays as it is and
// processing goes on.
void AutoInvoiceRunner::complete_bank_fields(TaskRecord& task) const {
    if (task.invoice_subject_bank_info_preset) return;
    if (!platform::trim_blanks(task.invoice_subject_bank_name).empty() &&
        !platform::trim_blanks(task.invoice_subject_bank_account).empty())
        return;
    const std::string subject = platform::trim_blanks(task.invoice_subject_name);
    if (subject.empty()) return;
    std::optional<store::SubjectRecord> cached;
    try {
        cached = store_.get_subject_by_name(subject);
    } catch (...) {
        platform::diagnostic_caught("tax_site", "cached subject unreadable");
        return;
    }
    if (!cached) return;
    if (cached->bank_info_preset != 0) {
        task.invoice_subject_bank_info_preset = true;
        return;
    }
    if (platform::trim_blanks(task.invoice_subject_bank_name).empty())
        task.invoice_subject_bank_name = platform::trim_blanks(cached->bank_name);
    if (platform::trim_blanks(task.invoice_subject_bank_account).empty())
        task.invoice_subject_bank_account = platform::trim_blanks(cached->bank_account);
}

// The flag in the outcome tells whether the run itself could be carried out, not whether invoices
// were issued. It is false when the tasks can't be read or the bank check objects. An empty list,
// a missing browser page, a manual stop and failed single tasks all return true; what became of a
// task is in its status and the log.
RunOutcome AutoInvoiceRunner::run_all_pending(bool require_bank_check) {
    std::vector<TaskRecord> tasks;
    try {
        // First the mails a crash cut off: the successes below start their own.
        resend_interrupted_mail();
        // Issued tasks whose PDF landed after their run (or before a crash) are finished first.
        issued_without_pdf_.clear();
        // The list was emptied just before, so a failing query can't leave entries of an earlier
        // run in it. It respects the subject filter, while offer_result_view looks at the waiting
        // tasks of all subjects.
        issued_without_pdf_ =
            store_.list_tasks_in_statuses({std::string(store::ISSUED_PDF_MISSING_STATUS)}, subject_filter_);
        adopt_late_pdfs();
        // A crash right after a submit leaves the result view as the one place with its number.
        offer_result_view();
        // Read last, after the leftovers are settled. The result is a snapshot: a task that
        // becomes pending during the loop waits for the next run.
        tasks = store_.list_pending_tasks(subject_filter_);
    } catch (...) {
        const std::string message = "读取待开票任务失败: " + error_text(std::current_exception());
        log(message);
        return {false, message};
    }
    if (tasks.empty()) {
        log(NO_PENDING_TASKS_MESSAGE);
        return {true, NO_PENDING_TASKS_MESSAGE};
    }
    bool attached = false;
    try {
        attached = services_.page_attached();
    } catch (...) {
        platform::diagnostic_caught("tax_site", "page check failed before the run");
    }
    // Checked before any task is touched, so without a browser every pending task keeps its status
    // and no failure reason is stored.
    if (!attached) {
        log("没有可用的税局浏览器页面，已停止本次自动开票");
        return {true, BROWSER_NOT_READY_MESSAGE};
    }
    // One incomplete subject holds back the whole run, including tasks of other subjects, before
    // any of them is marked as running.
    if (require_bank_check) {
        std::string message = bank_check_message(tasks);
        if (!message.empty()) return {false, std::move(message)};
    }

    const std::size_t count = tasks.size();
    log("共 " + std::to_string(count) + " 个待开票任务，开始处理...");
    // Both flags belong to one run. The first is set once a flow has returned normally, the second
    // by record_flow_failure when an operator is needed; a value left from an earlier run would
    // skip the prompt check or end this run at once.
    bank_prompt_checked_ = false;
    halted_ = false;
    std::size_t done = 0;
    for (auto& task : tasks) {
        if (halted_) break;
        // A stop takes effect between tasks here, and inside a task through process_task and the
        // flow's own token. `done` counts tasks handled, failed ones included: a stop noticed
        // before the third of five logs 2/5.
        if (stopped()) {
            log("用户手动停止，已处理 " + std::to_string(done) + "/" + std::to_string(count) + " 个任务");
            break;
        }
        // The position is 1-based and sent before the work starts, so the first of five tasks
        // reports 1 of 5.
        report_progress({done + 1, count, task.buyer_name});
        complete_bank_fields(task);
        process_task(task);
        ++done;
        adopt_late_pdfs();
    }
    if (!stopped() && !halted_) log("自动开票完成，共处理 " + std::to_string(done) + " 个任务");
    return {true, {}};
}

// Takes one task from its last checks to a recorded result. The page, the stop request and the
// amounts are checked before the task is marked as running, and a task failing one of them goes
// back to waiting with the reason. Whatever throws after that, or in a store call before it, ends
// in record_flow_failure, so one bad task doesn't break the loop.
void AutoInvoiceRunner::process_task(TaskRecord& task) {
    const std::string buyer = buyer_prefix(task);
    log(buyer + "开始开票...");
    // Set once the submit is recorded: from then on the task never goes back to waiting, since a
    // later run would issue the invoice again.
    bool submitted = false;
    InvoiceFlowResult result;
    try {
        bool attached = false;
        try {
            // Asked again for each task, since the browser can be closed while earlier ones are
            // processed. A check that throws counts as no page.
            attached = services_.page_attached();
        } catch (...) {
            platform::diagnostic_caught("tax_site", "page check failed before a task");
        }
        if (!attached) {
            store_.mark_task_retry_pending(task.task_id, "浏览器未打开");
            notify(task.task_id);
            log(buyer + "失败：浏览器未打开");
            return;
        }
        if (stopped()) {
            store_.mark_task_retry_pending(task.task_id, USER_STOPPED_REASON);
            notify(task.task_id);
            log(buyer + "跳过：用户手动停止");
            return;
        }
        const std::string inconsistency = validate_task_amount_consistency(task);
        if (!inconsistency.empty()) {
            store_.mark_task_retry_pending(task.task_id, inconsistency);
            notify(task.task_id);
            log(buyer + "跳过：" + inconsistency);
            return;
        }
        store_.mark_task_running(task.task_id);
        notify(task.task_id);

        // The hooks capture `task` and `submitted` by reference, which holds only because run_flow
        // finishes inside this call. A flow that kept the hooks for later would need copies. The
        // prompt check is requested until one flow of the run has come back without an exception.
        InvoiceFlowOptions options{pdf_dir_,
                                   [this](const std::string& line) { log(line); },
                                   stop_.get_token(),
                                   !bank_prompt_checked_,
                                   [this, &task, &submitted] {
                                       // Written before the click: a crash after it leaves no waiting task.
                                       store_.mark_task_issued_pdf_missing(task.task_id, "",
                                                                           SUBMITTED_REASON);
                                       // Set after the store write, so a write that throws leaves
                                       // it false and the failure is not treated as an issued
                                       // invoice on the strength of this flag.
                                       submitted = true;
                                       notify(task.task_id);
                                   },
                                   [this] { offer_result_view(); }};
        result = services_.run_flow(task, options);
        bank_prompt_checked_ = true;
    } catch (...) {
        record_flow_failure(task, std::current_exception(), submitted);
        return;
    }
    // A stop that came while the PDF was fetched does not undo the issued invoice.
    InvoicePdfResult pdf;
    pdf.path = path_from_utf8(result.pdf_path);
    pdf.invoice_number = result.invoice_number;
    take_pdf(task, pdf);
}

// Sorts a failure into one of four ends, and the order matters. Issued comes first, because such a
// task must not return to waiting even if a stop or an operator prompt was also reported. Then
// come a needed operator, a user stop and an ordinary failure, which all put the task back to
// waiting.
void AutoInvoiceRunner::record_flow_failure(const TaskRecord& task, std::exception_ptr error,
                                            bool submitted) {
    const std::string buyer = buyer_prefix(task);
    // Shortened before use because it is stored with the task. `error` is passed by copy, so it
    // can be rethrown again below to read the flow's details.
    const std::string reason = store::cut_stored_text(error_text(error));
    std::string step;
    std::string number;
    bool issued = submitted;
    bool stop = false;
    bool for_operator = false;
    try {
        std::rethrow_exception(error);
    } catch (const flows::TaxSiteFlowError& e) {
        // A flow error overrides `submitted` in both directions. With `submitted` true and
        // issued() false, a prompt held the submit back and the task may wait again. Any other
        // exception type carries no such knowledge, so the flag from before the click decides.
        step = e.step();
        number = e.invoice_number();
        // The flow tells a made submit from one a prompt held back.
        issued = e.issued();
        stop = e.stopped();
        for_operator = e.needs_operator();
    } catch (...) {
    }
    const std::string where = step.empty() ? "" : "（步骤：" + step + "）";
    try {
        if (issued) {
            const std::string known = number.empty() ? "" : "，发票号码 " + number;
            store_.mark_task_issued_pdf_missing(task.task_id, number,
                                                "已开具，未取得发票PDF" + where + "：" + reason + known);
            notify(task.task_id);
            log(buyer + "已开具但未取得发票PDF" + where + "：" + reason + known +
                "；不会再次开票，请在任务列表中重新下载PDF");
            TaskRecord copy = task;
            if (!number.empty()) copy.invoice_number = number;
            // Kept for adopt_late_pdfs, which run_all_pending calls right after this task and
            // after each later one. The copy carries the invoice number from the error, if there
            // is one, to help identify the file.
            issued_without_pdf_.push_back(std::move(copy));
        } else if (for_operator) {
            // Makes run_all_pending leave its loop before the next task, since the following ones
            // would meet the same page waiting for a person.
            halted_ = true;
            store_.mark_task_retry_pending(task.task_id, reason);
            notify(task.task_id);
            log("已停止自动开票：" + reason);
        } else if (stop || reason.find(USER_STOPPED_REASON) != std::string::npos) {
            store_.mark_task_retry_pending(task.task_id, USER_STOPPED_REASON);
            notify(task.task_id);
            log(buyer + "已停止");
        } else {
            log(buyer + "开票失败" + where + ": " + reason);
            store_.mark_task_retry_pending(task.task_id, reason);
            notify(task.task_id);
        }
    } catch (...) {
        log(buyer + "保存任务状态失败: " + error_text(std::current_exception()));
    }
}

// These must stay the same conditions under which start_follow_up_mail takes its SMTP branch.
// take_pdf stores the answer as mail owed, and only that branch clears it after a try. If the two
// drift apart, tasks are marked as owing a mail that nobody sends, or a crash loses one unnoticed.
bool AutoInvoiceRunner::sends_smtp_mail(const TaskRecord& task) const {
    return !platform::trim_blanks(task.buyer_email).empty() &&
           email_config_.email_provider != store::OFFICIAL_EMAIL_PROVIDER &&
           !email_config_.email_password.empty();
}

// Starts the mails again that were owed when the program ended. If the list can't be read, the run
// goes on without them.
void AutoInvoiceRunner::resend_interrupted_mail() {
    std::vector<TaskRecord> owing;
    try {
        owing = store_.list_tasks_owing_mail();
    } catch (...) {
        platform::diagnostic_caught("tax_site", "tasks owing mail unreadable");
        return;
    }
    for (const TaskRecord& task : owing) {
        std::error_code missing;
        // A mail that can't be sent any more, because the settings changed or the PDF is gone, is
        // marked as tried so that it isn't looked at in every run. The error_code overload doesn't
        // throw; a path that can't be checked counts as gone.
        if (!sends_smtp_mail(task) ||
            !std::filesystem::exists(path_from_utf8(task.local_pdf_path), missing)) {
            try {
                store_.mark_task_mail_tried(task.task_id);
            } catch (...) {
                platform::diagnostic_caught("tax_site", "mail attempt not recorded");
            }
            continue;
        }
        log(buyer_prefix(task) + "上次的邮件发送被中断，重新发送邮件");
        start_follow_up_mail(task, task.local_pdf_path);
    }
}

// The shared last step for flow, late, downloaded and imported PDFs. `pdf.path` must be set, as it
// is dereferenced without a check. Success and the owed mail are stored in one call before the
// mail thread starts, so the thread's mark_task_mail_tried can't come before the record it clears.
// If the store call fails, no mail goes out and the result is false.
bool AutoInvoiceRunner::take_pdf(const TaskRecord& task, const InvoicePdfResult& pdf) {
    const std::string buyer = buyer_prefix(task);
    try {
        const std::string path = utf8_of(*pdf.path);
        store_.mark_task_success(task.task_id, pdf.invoice_number, path, sends_smtp_mail(task));
        notify(task.task_id);
        log(buyer + "开票成功 #" + pdf.invoice_number);
        start_follow_up_mail(task, path);
        return true;
    } catch (...) {
        log(buyer + "保存开票结果失败（步骤：记录开票成功）: " + error_text(std::current_exception()));
        return false;
    }
}

// Tries to give the invoice still shown on the page to a task waiting without a number. An empty
// result means there was nothing to do or the task was completed; otherwise it is the reason,
// which only retry_pdf_download uses. Nothing is thrown to the caller, as this also runs as a hook
// inside a flow.
std::string AutoInvoiceRunner::offer_result_view() {
    try {
        const std::vector<TaskRecord> tasks =
            store_.list_tasks_in_statuses({std::string(store::ISSUED_PDF_MISSING_STATUS)});
        const bool waiting = std::any_of(tasks.begin(), tasks.end(), [](const TaskRecord& t) {
            return t.status == store::ISSUED_PDF_MISSING_STATUS && t.invoice_number.empty();
        });
        // The page is touched only if some waiting task lacks its number; with all numbers known,
        // the result view has nothing to add.
        if (!waiting || !services_.page_attached()) return {};
        const std::optional<flows::ResultViewFacts> facts = services_.read_result_view();
        if (!facts) return {};
        const flows::ResultViewMatch match = flows::match_result_view(*facts, tasks);
        if (!match.task_id) {
            if (!match.reason.empty()) log(match.reason + "；相关任务继续等待取PDF");
            return match.reason;
        }
        // The matched id comes from the list handed to match_result_view, so the search is
        // expected to find it. A copy is taken because the list is const and the number has to be
        // added before the download.
        TaskRecord task = *std::find_if(tasks.begin(), tasks.end(),
                                        [&](const TaskRecord& t) { return t.task_id == *match.task_id; });
        task.invoice_number = facts->invoice_number;
        const std::string buyer = buyer_prefix(task);
        log(buyer + "税局页面上仍有这张已开具发票的结果，发票号码 " + task.invoice_number +
            "，开始下载发票PDF");
        const InvoicePdfResult pdf = services_.fetch_pdf(task, pdf_dir_);
        if (pdf.path && take_pdf(task, pdf)) return {};
        // The number is kept: the download-only retry can then find the invoice on a result page.
        const std::string failure = pdf.failure.empty() ? "未能取得发票PDF" : pdf.failure;
        store_.mark_task_issued_pdf_missing(
            task.task_id, task.invoice_number,
            "已开具，未取得发票PDF（步骤：下载发票PDF）：" + failure + "，发票号码 " + task.invoice_number);
        notify(task.task_id);
        log(buyer + "已开具但未取得发票PDF（步骤：下载发票PDF）：" + failure + "，发票号码 " +
            task.invoice_number + "；不会再次开票，请在任务列表中重新下载PDF");
        return failure;
    } catch (...) {
        const std::string failure = "读取税局结果页面失败: " + error_text(std::current_exception());
        log(failure);
        return failure;
    }
}

// Asks for the PDF of each remembered task and keeps those without one for the next call. An
// exception leaves the path unset, so that task simply stays in the list. The new list replaces
// the old after the loop, which keeps the iteration valid.
void AutoInvoiceRunner::adopt_late_pdfs() {
    std::vector<TaskRecord> still_missing;
    for (const TaskRecord& task : issued_without_pdf_) {
        InvoicePdfResult pdf;
        try {
            pdf = services_.adopt_pdf(task, pdf_dir_);
        } catch (...) {
            platform::diagnostic_caught("tax_site", "late PDF not adopted");
        }
        if (pdf.path) {
            log(buyer_prefix(task) + "迟到的发票PDF已落地，补记开票结果");
            take_pdf(task, pdf);
        } else {
            still_missing.push_back(task);
        }
    }
    issued_without_pdf_ = std::move(still_missing);
}

// Fetches the PDF of an issued invoice without ever running the issuing flow. It tries the staged
// files first, which works without a browser. Then it depends on the number: with one, the PDF is
// downloaded; without one, only the result view can help.
RunOutcome AutoInvoiceRunner::retry_pdf_download(const std::string& task_id) {
    std::optional<TaskRecord> task;
    try {
        task = store_.get_task(task_id);
    } catch (...) {
        const std::string message = "读取任务失败: " + error_text(std::current_exception());
        log(message);
        return {false, message};
    }
    if (!task || task->status != store::ISSUED_PDF_MISSING_STATUS)
        return {false, "只有“已开具，待取PDF”的任务可以重新下载PDF"};
    const std::string buyer = buyer_prefix(*task);
    log(buyer + "重新下载发票PDF（只下载，不再开票）...");
    complete_bank_fields(*task);
    InvoicePdfResult pdf;
    try {
        pdf = services_.adopt_pdf(*task, pdf_dir_);
        // A failure reported by adopt_pdf is final for this attempt; only a plain "nothing found"
        // goes on to the browser.
        if (!pdf.path && pdf.failure.empty()) {
            bool attached = false;
            try {
                attached = services_.page_attached();
            } catch (...) {
                platform::diagnostic_caught("tax_site", "page check failed before a PDF retry");
            }
            if (!attached)
                pdf.failure = "浏览器未打开，暂存目录中也没有这张发票的PDF";
            else if (task->invoice_number.empty()) {
                // Only the result view can tell which invoice it was; a match completes the task.
                const std::string why = offer_result_view();
                // Read again because offer_result_view may have completed a different task than
                // the one asked for. Its return value alone can't tell.
                if (auto now = store_.get_task(task_id); now && now->status == "success") return {true, {}};
                pdf.failure = why.empty() ? "任务没有记录发票号码，税局页面上也没有这张发票的开具结果，请在任"
                                            "务编辑中导入发票PDF"
                                          : why;
            } else
                pdf = services_.fetch_pdf(*task, pdf_dir_);
        }
    } catch (...) {
        // Clears both fields together, so a half-finished attempt can't pass as a PDF in hand
        // below.
        pdf.path.reset();
        pdf.failure = error_text(std::current_exception());
    }
    if (pdf.path && take_pdf(*task, pdf)) return {true, {}};
    const std::string failure = pdf.failure.empty() ? "未能取得发票PDF" : pdf.failure;
    try {
        store_.mark_task_issued_pdf_missing(task->task_id, "", "重新下载发票PDF失败：" + failure);
        notify(task->task_id);
    } catch (...) {
        platform::diagnostic_caught("tax_site", "missing PDF not recorded");
    }
    log(buyer + "重新下载发票PDF失败（步骤：下载发票PDF）：" + failure);
    return {false, failure};
}

// Completes a task with a PDF chosen by the user. Successful, running and otherwise ended tasks
// are refused, a running one because the flow may be about to record its own result. Other states
// are allowed, so a task still waiting can be completed this way too.
RunOutcome AutoInvoiceRunner::import_invoice_pdf(const std::string& task_id,
                                                 const std::filesystem::path& pdf) {
    std::optional<TaskRecord> task;
    std::vector<TaskRecord> all;
    try {
        task = store_.get_task(task_id);
        all = store_.list_all_tasks();
    } catch (...) {
        return {false, "读取任务失败: " + error_text(std::current_exception())};
    }
    if (!task) return {false, "任务不存在"};
    if (task->status == "success") return {false, "任务已开票成功，无需导入发票PDF"};
    if (task->status == "running") return {false, "任务正在开票中，请在本轮自动开票结束后再导入"};
    if (store::is_terminal_task_status(task->status)) return {false, "任务已结束，不能导入发票PDF"};
    const std::string buyer = buyer_prefix(*task);
    // The qualified name is needed: inside the class, the plain name would find this member
    // function and not the free one. All tasks are passed along with the chosen one.
    const ImportedInvoicePdf imported = tax_site::import_invoice_pdf(*task, pdf, pdf_dir_, all);
    if (!imported.archived) {
        log(buyer + "导入发票PDF被拒绝：" + imported.refusal);
        return {false, imported.refusal};
    }
    log(buyer + "已导入发票PDF：" + utf8_of(imported.archived->filename()));
    InvoicePdfResult taken;
    // The archived copy is recorded, not the file the user picked, so the mail and later resends
    // use the path under the program's control.
    taken.path = imported.archived;
    taken.invoice_number = imported.invoice_number;
    if (take_pdf(*task, taken)) return {true, {}};
    return {false, "保存开票结果失败"};
}

// Sends the PDF to the buyer in the background, through the official queue or by SMTP, depending
// on the settings. Without a recipient or a ready queue it only logs where the PDF is; with SMTP
// and no password it does nothing. The callbacks are copied, but whatever they refer to has to
// stay usable until the thread ends.
void AutoInvoiceRunner::start_follow_up_mail(const TaskRecord& task, const std::string& pdf_path) {
    const std::string buyer = buyer_prefix(task);
    const std::string recipient = platform::trim_blanks(task.buyer_email);
    if (recipient.empty()) {
        log(buyer + "开票任务没有设置邮箱，发票PDF文件保存路径是 " + pdf_path);
        return;
    }

    // The thread gets copies of all it uses: the runner may be gone before the mail is.
    std::function<void()> work;
    std::string failure_prefix;
    if (email_config_.email_provider == store::OFFICIAL_EMAIL_PROVIDER) {
        if (!official_mail_) {
            log(buyer + "官方邮件代发队列未就绪，发票PDF文件保存路径是 " + pdf_path);
            return;
        }
        log(buyer + "正在后台加入官方邮件代发上传队列...");
        failure_prefix = "官方邮件代发PDF入队失败: ";
        // No mail attempt is recorded on this path, because sends_smtp_mail is false for this
        // provider and the task was never stored as owing a mail.
        work = [task, pdf_path, buyer, log = log_, queue = official_mail_] {
            bool queued = false;
            try {
                queued = queue(task, pdf_path);
            } catch (...) {
                call_quietly(log, buyer + "官方邮件代发PDF入队失败: " + error_text(std::current_exception()));
                return;
            }
            if (queued) call_quietly(log, buyer + "已加入官方邮件代发上传队列");
        };
    } else if (!email_config_.email_password.empty()) {
        log(buyer + "正在后台发送邮件...");
        failure_prefix = "邮件发送异常: ";
        work = [task, pdf_path, recipient, buyer, config = email_config_, log = log_,
                send = services_.send_invoice_mail, store = store_] {
            try {
                const MailOutcome outcome = send(task, recipient, pdf_path, config);
                call_quietly(log, outcome.ok ? buyer + "邮件已发送到 " + recipient
                                             : buyer + "邮件发送失败: " + outcome.message);
            } catch (...) {
                call_quietly(log, buyer + "邮件发送异常: " + error_text(std::current_exception()));
            }
            // Tried: only a crash during the send leaves the mail owed for the next run.
            try {
                // Reached after a refused or throwing send as well, so a failed mail is logged but
                // not repeated by resend_interrupted_mail.
                store.mark_task_mail_tried(task.task_id);
            } catch (...) {
                platform::diagnostic_caught("tax_site", "mail attempt not recorded");
            }
        };
    } else {
        return;
    }

    {
        // Counted before the thread exists. If the thread counted itself, wait_for_background_mail
        // could see zero and return before it had begun.
        std::lock_guard lock(mail_threads_->mutex);
        ++mail_threads_->running;
    }
    try {
        std::thread([threads = mail_threads_, work = std::move(work)] {
            work();
            threads->finished();
        }).detach();
    } catch (...) {
        // No thread was started, so nobody else would take back the count.
        mail_threads_->finished();
        log(buyer + failure_prefix + error_text(std::current_exception()));
    }
}

}  // namespace vantora::tax_site
