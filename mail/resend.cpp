/*
 * Checks a resend request on the caller's thread and hands the sending to another.
 * send_history_invoice_email settles the address and picks the route from the e-mail settings: the
 * hosted delivery, or resend_task_invoice_email with a copy of the task that carries the address.
 * Both log, give start() a body owning its copies of context and task, and return before the
 * outcome is known. The body calls run_official_resend or run_smtp_resend, which turn standard
 * exceptions into failed results, and finish() passes the result to the caller's callback.
 */
#include "mail/resend.h"

#include "mail/invoice_email_text.h"
#include "mail/pdf_archive.h"
#include "mail/smtp_transport.h"
#include "platform/diagnostic_log.h"
#include "platform/json_fields.h"
#include "platform/utf8_path.h"
#include "store/archived_pdf.h"

#include <thread>
#include <utility>

namespace vantora::mail {

using cloud::ordered_json;
using platform::object_of;
using platform::text_of;

namespace {

std::string buyer_prefix(const store::TaskRecord& task) { return "[" + task.buyer_name + "] "; }

// The callback is optional, and whatever it throws stops here: the run_ functions also log inside
// their catch blocks, where a second exception would escape and lose the result.
void write_log(const ResendContext& context, const std::string& line) {
    if (!context.log) return;
    try {
        context.log(line);
    } catch (...) {
        platform::diagnostic_caught("mail", "resend log callback failed");
        // The send goes on without its log line.
    }
}

// Last step of a sending body. An exception leaving a thread's function ends the process through
// std::terminate, so a failing callback must not get past this point.
void finish(const ResendDone& done, bool ok, const std::string& message, const std::string& address) {
    if (!done) return;
    try {
        done(ok, message, address);
    } catch (...) {
        platform::diagnostic_caught("mail", "resend completion failed");
        // A completion that fails is the caller's; the sending thread ends normally.
    }
}

// A detached thread cannot be joined and may outlast the caller, so the body must own what it uses
// instead of referring to the caller's variables.
void start(const ResendContext& context, std::function<void()> body) {
    if (context.spawn) {
        context.spawn(std::move(body));
        return;
    }
    std::thread(std::move(body)).detach();
}

// The task's PDF as a file of this data directory's archive, or nothing: a stored path may have
// come from the cloud and name any file.
std::optional<std::string> archived_pdf(const ResendContext& context, const store::TaskRecord& task) {
    const auto path = store::archived_pdf_path(context.data_dir, task.local_pdf_path);
    if (!path) return std::nullopt;
    return platform::utf8_of(*path);
}

std::string pdf_folder_line(const ResendContext& context) {
    return "发票文件目录：" + platform::utf8_of(invoice_pdf_root(context.data_dir));
}

ResendStart refuse(ResendNotice::Level level, std::string title, std::string text) {
    return {false, ResendNotice{level, std::move(title), std::move(text)}};
}

}  // namespace

std::string normalize_resend_email(std::string_view value) {
    std::string address = strip_white_space(value);
    // A line break would reach a mail header or an SMTP command.
    if (has_control_character(address)) return {};
    const auto at = address.rfind('@');
    if (at == std::string::npos || at == 0) return {};
    // With "@" as the last character, at + 1 equals the size; substr accepts that and gives an
    // empty domain.
    const std::string_view domain = std::string_view(address).substr(at + 1);
    // The search for a dot comes first because front() and back() are undefined on an empty
    // domain, so "a@" ends there, as does "a@b". "a@.b" and "a@b." fail on their outer dots.
    if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
        return {};
    return address;
}

// An unusable address leaves the copy's buyer_email empty, which resend_task_invoice_email
// refuses. The task passed in is untouched.
store::TaskRecord task_with_resend_email(const store::TaskRecord& task, std::string_view address) {
    store::TaskRecord copy = task;
    copy.buyer_email = normalize_resend_email(address);
    return copy;
}

ResendStart send_history_invoice_email(const ResendContext& context, const store::TaskRecord& task,
                                       const std::optional<std::string>& recipient,
                                       const std::string& delivery_type, ResendDone done) {
    // A recipient that is given but unusable does not fall back to the stored address: it
    // normalises to empty and the send is refused.
    const std::string address = normalize_resend_email(recipient ? *recipient : task.buyer_email);
    if (address.empty())
        return refuse(ResendNotice::Level::warning, "缺少邮箱", "该订单未设置有效邮箱，无法发送");
    // The SMTP route reads its address from the task, so a different recipient has to travel in
    // the copy.
    if (!is_official_email_config(context.config))
        return resend_task_invoice_email(context, task_with_resend_email(task, address), std::move(done));

    // Logged before the thread starts, so that it always precedes the thread's own lines.
    write_log(context, buyer_prefix(task) + "正在处理官方代发补发...");
    // No local PDF is required before this start, since the cloud may still hold one;
    // run_official_resend looks for it only on demand.
    start(context, [context, task, address, delivery_type, done = std::move(done)] {
        const MailResult result = run_official_resend(context, task, address, delivery_type);
        finish(done, result.ok, result.message, address);
    });
    // Says only that the body was handed over; success or failure arrives through done.
    return {true, std::nullopt};
}

ResendStart resend_task_invoice_email(const ResendContext& context, const store::TaskRecord& task,
                                      ResendDone done) {
    if (strip_white_space(context.config.email_smtp_server).empty())
        return refuse(ResendNotice::Level::warning, "未配置", "请先在设置中配置邮箱");
    if (task.buyer_email.empty() || task.buyer_email.find('@') == std::string::npos)
        return refuse(ResendNotice::Level::warning, "缺少邮箱", "该订单未设置购方邮箱，无法发送");
    // Only the presence of the file counts here, so that its absence is shown at once. The path is
    // dropped and run_smtp_resend resolves it again.
    if (!archived_pdf(context, task))
        return refuse(ResendNotice::Level::error, "未找到发票文件",
                      "未找到该订单的发票文件。\n\n" + pdf_folder_line(context));

    write_log(context, buyer_prefix(task) + "正在补发邮件...");
    // done gets the address from the captured task, which after a changed recipient is the new one
    // and not the one in the history.
    start(context, [context, task, done = std::move(done)] {
        const MailResult result = run_smtp_resend(context, task);
        finish(done, result.ok, result.message, task.buyer_email);
    });
    return {true, std::nullopt};
}

MailResult run_smtp_resend(const ResendContext& context, const store::TaskRecord& task) {
    const std::string prefix = buyer_prefix(task);
    try {
        // The file may have gone since the check on the caller's thread, and this function can
        // also be called without that check.
        const std::optional<std::string> pdf = archived_pdf(context, task);
        if (!pdf) {
            write_log(context, prefix + "邮件补发失败：本机未找到发票文件");
            return {false, "未找到该订单的发票文件。\n\n" + pdf_folder_line(context)};
        }
        const InvoiceEmailText text = build_invoice_email_message(task);
        MailResult result = send_email(task.buyer_email, *pdf, smtp_parameters_from_config(context.config),
                                       text.subject, text.body, context.smtp);
        write_log(context, result.ok ? prefix + "邮件已补发到 " + task.buyer_email
                                     : prefix + "邮件补发失败: " + result.message);
        return result;
    } catch (const std::exception& e) {
        write_log(context, prefix + "邮件补发异常: " + e.what());
        return {false, e.what()};
    }
}

MailResult run_official_resend(const ResendContext& context, const store::TaskRecord& task,
                               const std::string& address, const std::string& delivery_type) {
    const std::string prefix = buyer_prefix(task);
    try {
        // Thrown, not returned, so that the catch below logs it like the other failures.
        if (!context.api_factory) throw std::runtime_error("未登录");
        const cloud::MerchantClientApi api = context.api_factory();
        const ordered_json prepared = api.prepare_official_email_resend(
            {{"task_id", task.task_id}, {"recipient", address}, {"delivery_type", delivery_type}});
        // Stored before the status is examined, so the quota is kept even when the resend then
        // fails.
        store_official_email_quota(context.store, object_of(prepared, "quota"));
        const std::string status = text_of(prepared, "status");
        if (status == "queued") {
            write_log(context, prefix + "官方代发已复用云端PDF并加入邮件发送队列：" + address);
            return {true, OFFICIAL_RESEND_QUEUED_MESSAGE};
        }
        // An unknown status stops here, before a file is read or uploaded.
        if (status != "upload_required") throw std::runtime_error("官方代发返回未知状态: " + status);
        const std::optional<std::string> pdf_text = archived_pdf(context, task);
        if (!pdf_text) {
            write_log(context, prefix + "官方代发补发失败：本机未找到历史PDF");
            return {false, "云端发票PDF已失效或不存在，本机也未找到历史PDF，无法代发。\n\n" +
                               pdf_folder_line(context)};
        }

        // Hashing, size and file name work on the path, while the upload call takes the UTF-8
        // text.
        const std::filesystem::path pdf = platform::path_from_utf8(*pdf_text);
        const std::optional<std::string> sha256 = sha256_file(pdf);
        if (!sha256) throw std::runtime_error("无法读取PDF文件: " + *pdf_text);
        // Goes back with both later calls, tying authorisation and completion to this preparation.
        const std::string reservation_id = text_of(prepared, "reservation_id");
        const ordered_json upload = api.authorize_official_email_resend_upload(
            {{"task_id", task.task_id},
             {"file_name", platform::utf8_of(pdf.filename())},
             {"file_size", static_cast<std::int64_t>(std::filesystem::file_size(pdf))},
             {"sha256", *sha256},
             {"reservation_id", reservation_id}});
        const std::string key = text_of(upload, "key");
        const std::string upload_url = text_of(upload, "upload_url");
        if (key.empty() || upload_url.empty()) throw std::runtime_error("云端未返回PDF上传地址");
        // Must come between authorisation and completion: if it throws, the completion call is not
        // made and the resend is reported as failed.
        api.upload_file_to_qiniu(upload_url, text_of(upload, "upload_token"), key, *pdf_text);
        const ordered_json completed =
            api.complete_official_email_resend_upload({{"task_id", task.task_id},
                                                       {"key", key},
                                                       {"recipient", address},
                                                       {"reservation_id", reservation_id},
                                                       {"delivery_type", delivery_type}});
        // The completion reply brings its own quota, which follows the one stored after the
        // preparation.
        store_official_email_quota(context.store, object_of(completed, "quota"));
        write_log(context, prefix + "官方代发已重新上传PDF并加入邮件发送队列：" + address);
        return {true, OFFICIAL_RESEND_QUEUED_MESSAGE};
    } catch (const std::exception& e) {
        write_log(context, prefix + "官方代发补发异常: " + e.what());
        return {false, e.what()};
    }
}

}  // namespace vantora::mail
