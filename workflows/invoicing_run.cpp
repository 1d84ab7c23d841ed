/*
 * Carries one automatic invoicing run from the hosted-mail quota through the tax-site browser to
 * the runner that works the pending tasks, and tells the observer of each stage. A run that meets
 * an old browser returns a question instead of waiting, and the caller starts it again with the
 * answer. The working runner is shared between the run's thread and the one that stops it, under a
 * mutex. Retry and PDF import build their runners the same way but do not register them there.
 */
#include "workflows/invoicing_run.h"

#include "cloud/api_errors.h"
#include "mail/hosted_mail.h"
#include "mail/pdf_archive.h"
#include "platform/diagnostic_log.h"
#include "tax_site/tax_config.h"

namespace vantora::workflows {

using nlohmann::ordered_json;

namespace {

std::string trim(const std::string& text) { return cloud::trim_blanks(text); }

// Reads a count that may come as a number or as text: 12, 12.9 and "12" all give 12. A missing
// key, another type, or text that std::stoll rejects or finds too large gives 0, which the quota
// check takes as nothing left.
long long integer_of(const ordered_json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number()) return static_cast<long long>(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception& error) {
            platform::diagnostic_warning("workflows", std::string("quota count unreadable: ") + error.what());
        }
    }
    return 0;
}

}  // namespace

InvoicingRun::InvoicingRun(InvoicingSetup setup, std::shared_ptr<InvoicingRunObserver> observer)
    : setup_(std::move(setup)), observer_(std::move(observer)) {}

std::shared_ptr<tax_site::BrowserManager> InvoicingRun::make_browser_manager(
    const std::string& choice, const std::string& subject) const {
    tax_site::TaxSiteConfig config;
    // A copy, so that the lambda needs no access to this object; without a session it answers with
    // an empty region list instead of calling an empty function.
    auto build_api = setup_.build_api;
    try {
        config = tax_site::resolve_browser_tax_config(setup_.store, subject, [build_api] {
            if (!build_api) return std::vector<records::TaxRegionRecord>{};
            return build_api().fetch_tax_regions();
        });
    } catch (const cloud::MerchantClientApiError& error) {
        // Just the cloud client's own error falls back to the tax site already in the store; other
        // exceptions go on to the caller. If the stored one cannot be read either, the
        // configuration stays as it was and the address check below decides.
        observer_->log("同步税局网址失败: " + cloud::client_visible_api_error_message(error));
        try {
            config = tax_site::ClientStoreTaxConfig(setup_.store).load_tax_config();
        } catch (const std::exception& stored) {
            platform::diagnostic_warning("workflows",
                                         std::string("stored tax site unreadable: ") + stored.what());
        }
    }
    if (trim(config.tax_url).empty()) return nullptr;
    // The callback shares ownership of the observer and does not hold `this`, so the manager can
    // still log after this object is gone.
    tax_site::BrowserManager::LogCallback log = [observer = observer_](const std::string& line) {
        observer->log(line);
    };
    const std::filesystem::path profile = setup_.data_dir / "chrome_tax_profile";
    if (setup_.make_browser_manager) return setup_.make_browser_manager(config.tax_url, profile, choice, log);
    return std::make_shared<tax_site::BrowserManager>(config.tax_url, tax_site::DEFAULT_CHROME_PORT, profile,
                                                      choice, log);
}

BrowserOpening InvoicingRun::open_browser(const std::shared_ptr<tax_site::BrowserManager>& manager,
                                          bool old_browser_approved) const {
    const tax_site::BrowserPreflightResult result = manager->preflight_browser();
    if (result.status == "unsupported") {
        const std::string message = result.message.empty()
                                        ? std::string("当前浏览器无法支持自动开票，请联系客服协助")
                                        : result.message;
        observer_->log("浏览器检测：" + message);
        observer_->warn("浏览器不支持", message);
        return {};
    }
    if (result.status == "old_but_tryable") {
        const std::string message =
            result.message.empty() ? std::string("当前电脑系统或浏览器版本较老，可能无法稳定完成自动开票。")
                                   : result.message;
        // Without approval the text goes back as the question and nothing is opened. An approved
        // second call runs the preflight again and gives the manager its approval before the
        // browser is opened.
        if (!old_browser_approved) return {false, message};
        manager->approve_old_browser_once();
        observer_->log("浏览器检测：用户选择强制尝试，将继续启动税局浏览器。");
    } else if (result.status != "ok") {
        // A status this code does not know stops the opening, so a new preflight result cannot
        // start a browser by accident.
        observer_->log("浏览器检测：结果未知，已停止本次操作。");
        return {};
    }
    manager->open_browser(setup_.headless_browser);
    // Reached when opening did not throw, so the observer hears just of browsers that did open.
    observer_->browser_opened(manager);
    return {true, std::nullopt};
}

void InvoicingRun::old_browser_declined() const {
    observer_->log("浏览器检测：用户选择退出自动开票，已停止本次操作。");
}

std::optional<std::string> InvoicingRun::run(InvoicingRequest request, const std::stop_token& stop) {
    try {
        // An approved rerun skips the whole condition, the stop test included; a stop is then
        // noticed after the browser step.
        if (!request.old_browser_approved &&
            (!check_official_quota(request.config, request.subject, stop) || stop.stop_requested()))
            return std::nullopt;
        std::optional<std::string> question;
        // The question is looked at before the empty manager, because connect_browser returns none
        // in both cases. None without a question means the reason has already been logged.
        request.browser = connect_browser(request, question);
        if (question) return question;
        if (!request.browser || stop.stop_requested()) return std::nullopt;
        auto runner = make_runner(request.config, request.browser, request.subject);
        runner->set_progress_callback(
            [observer = observer_](const tax_site::RunProgress& progress) { observer->progress(progress); });
        {
            // Held before running so that "停止" reaches it; a logout stops it too.
            std::lock_guard lock(mutex_);
            // The lock covers just the pointer. Holding it during run_all_pending would make
            // stop() and active() wait until the run is over.
            runner_ = runner;
        }
        // If the token is already set, the callback runs at once, here in the constructor;
        // otherwise it runs on the thread that requests the stop. It owns the runner through its
        // own pointer and is removed when this block is left, also by an exception.
        std::stop_callback stop_with_login(stop, [runner] { runner->stop(); });
        const tax_site::RunOutcome outcome = runner->run_all_pending(true);
        {
            std::lock_guard lock(mutex_);
            runner_.reset();
        }
        // Called whether or not the outcome is a success, before the warning is shown.
        observer_->results_to_report();
        if (!outcome.success) observer_->warn("银行信息不完整", outcome.message);
    } catch (const std::exception& error) {
        {
            std::lock_guard lock(mutex_);
            // Cleared on this path too, or active() would stay true and stop() would address a
            // runner that has ended.
            runner_.reset();
        }
        observer_->log(std::string("自动开票异常: ") + error.what());
    }
    return std::nullopt;
}

// During the quota check and the browser opening no runner is held yet, so this answers false;
// those stages heed the login's stop token. The lock keeps run() from clearing the pointer between
// the test and the call.
bool InvoicingRun::stop() {
    std::lock_guard lock(mutex_);
    if (!runner_) return false;
    runner_->stop();
    return true;
}

bool InvoicingRun::active() const {
    std::lock_guard lock(mutex_);
    return runner_ != nullptr;
}

// Compares the hosted mails left with the pending tasks that have a buyer address. With three
// tasks, one of them without an address, two are needed: 1 remaining ends the run with a warning,
// 2 lets it go on. Other mail providers pass without a cloud call. False means the reason was
// logged or a stop was requested.
bool InvoicingRun::check_official_quota(const store::EmailConfig& config, const std::string& subject,
                                        const std::stop_token& stop) {
    if (trim(config.email_provider) != store::OFFICIAL_EMAIL_PROVIDER) return true;
    long long needed = 0;
    try {
        for (const auto& task : setup_.store.list_pending_tasks(subject))
            if (!trim(task.buyer_email).empty()) ++needed;
    } catch (const std::exception& error) {
        observer_->log(error.what());
        return false;
    }
    if (needed == 0) {
        observer_->log("本轮待开票任务没有收件邮箱，无需预占官方邮件代发额度");
        return true;
    }
    try {
        // The client carries the stop token, so a logout can end the wait for the answer.
        const ordered_json quota = client_for(setup_.build_api, stop).official_email_quota();
        if (stop.stop_requested()) return false;
        // Kept before the comparison, so the store has the new figures even when they are too low.
        // An answer that is not an object is not kept and counts as 0 remaining, which fails
        // because at least one mail is needed here.
        if (quota.is_object() && !quota.empty()) mail::store_official_email_quota(setup_.store, quota);
        const long long remaining = quota.is_object() ? integer_of(quota, "remaining_count") : 0;
        if (remaining < needed) {
            const std::string message = "官方邮件代发剩余 " + std::to_string(remaining) + " 封，本次需要 " +
                                        std::to_string(needed) + " 封，请联系客服充值";
            observer_->log("官方邮件代发额度检查失败: " + message);
            observer_->warn("官方邮件代发额度不足", message);
            return false;
        }
        observer_->log("官方邮件代发额度检查通过，本轮需要 " + std::to_string(needed) + " 封，当前剩余 " +
                       std::to_string(remaining) + " 封");
        observer_->official_status_changed();
        return true;
    } catch (const cloud::MerchantClientApiError& error) {
        // A request cut short by the stop may arrive here as an error, and the operator should not
        // be warned of a quota problem then. Exceptions of other types pass on to run(), which
        // logs them.
        if (stop.stop_requested()) return false;
        const std::string text = cloud::client_visible_api_error_message(error);
        observer_->log("官方邮件代发额度检查失败: " + text);
        observer_->warn("官方邮件代发额度不足", text);
        return false;
    }
}

std::shared_ptr<tax_site::BrowserManager> InvoicingRun::connect_browser(
    const InvoicingRequest& request, std::optional<std::string>& question) {
    std::shared_ptr<tax_site::BrowserManager> manager = request.browser;
    try {
        if (!manager) {
            manager = make_browser_manager(request.browser_choice, request.subject);
            if (!manager) {
                observer_->log("未设置税局网址，无法启动税局浏览器");
                return nullptr;
            }
            // Told before the opening, so the observer has the manager even when the opening ends
            // on the question or throws.
            observer_->browser_created(manager);
        }
        observer_->log("正在连接或启动税局浏览器...");
        BrowserOpening opening = open_browser(manager, request.old_browser_approved);
        // Handed out before the return, since the caller tells a question from a failure by this
        // value alone.
        question = std::move(opening.old_browser_question);
        return opening.opened ? manager : nullptr;
    } catch (const std::exception& error) {
        observer_->log(std::string("连接或启动税局浏览器失败: ") + error.what());
        return nullptr;
    }
}

std::shared_ptr<tax_site::AutoInvoiceRunner> InvoicingRun::make_runner(
    const store::EmailConfig& config, const std::shared_ptr<tax_site::BrowserManager>& manager,
    const std::string& subject) {
    auto log = [observer = observer_](const std::string& line) { observer->log(line); };
    // The callback drops its string argument: the observer learns that tasks changed, not which
    // one.
    auto on_update = [observer = observer_](const std::string&) { observer->tasks_changed(); };
    tax_site::AutoInvoiceRunner::OfficialMailCallback official = setup_.official_mail;
    if (!official) {
        // The runner's mail threads may outlive this object.
        official = [setup = setup_, observer = observer_](const store::TaskRecord& task,
                                                          const std::string& path) {
            try {
                // The session is called for each PDF, so each upload uses a client made at that
                // moment. Exceptions are turned into false here, with a log line naming the buyer,
                // and do not reach the mail thread.
                const mail::MailResult queued = mail::queue_official_pdf_upload_for_task(
                    setup.store, setup.build_api(), task, path,
                    [observer](const std::string& line) { observer->log(line); });
                if (!queued.ok) return false;
                observer->official_pdf_queued();
                return true;
            } catch (const std::exception& error) {
                observer->log("[" + task.buyer_name +
                              "] 官方邮件代发PDF入队失败: " + cloud::client_visible_api_error_message(error));
                return false;
            }
        };
    }
    tax_site::AutoInvoiceServices services =
        setup_.runner_services ? setup_.runner_services(manager) : tax_site::AutoInvoiceServices{};
    // The PDF directory is worked out once, when the runner is made, and handed to it for its
    // lifetime.
    return std::make_shared<tax_site::AutoInvoiceRunner>(
        manager, setup_.store, config, mail::invoice_pdf_dir_for_today(setup_.data_dir), log, on_update,
        subject, official, std::move(services));
}

// Takes the request's browser as it is, with no quota check or preflight. The runner is not stored
// in runner_, so stop() and active() do not see it; the login's token is what stops it.
bool InvoicingRun::retry_pdf_download(const InvoicingRequest& request, const std::string& task_id,
                                      const std::stop_token& stop) {
    try {
        auto runner = make_runner(request.config, request.browser, request.subject);
        std::stop_callback stop_with_login(stop, [runner] { runner->stop(); });
        if (!runner->retry_pdf_download(task_id).success) return false;
        observer_->results_to_report();
        return true;
    } catch (const std::exception& error) {
        observer_->log(std::string("重新下载PDF异常: ") + error.what());
        return false;
    }
}

std::string InvoicingRun::import_invoice_pdf(const std::shared_ptr<tax_site::BrowserManager>& manager,
                                             const std::string& subject, const std::string& task_id,
                                             const std::filesystem::path& pdf) {
    try {
        // The runner's own completion: the mail goes out as after a run, the cloud hears it next.
        auto runner = make_runner(setup_.store.load_email_config(), manager, subject);
        const tax_site::RunOutcome outcome = runner->import_invoice_pdf(task_id, pdf);
        return outcome.success ? std::string() : outcome.message;
    } catch (const std::exception& error) {
        return std::string("导入发票PDF失败: ") + error.what();
    }
}

}  // namespace vantora::workflows
