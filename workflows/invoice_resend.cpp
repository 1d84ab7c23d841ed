/*
 * Mails an invoice again by gathering the settings, data directory, cloud session and callbacks
 * into a context and passing it to whichever sender applies. The e-mail settings are read from the
 * store for each send, so a change there reaches the next one without a new object. The free
 * functions below keep the PDF retention period in the same store as text.
 */
#include "workflows/invoice_resend.h"

#include "mail/hosted_mail.h"
#include "mail/pdf_archive.h"

namespace vantora::workflows {

InvoiceResend::InvoiceResend(store::ClientStore store, std::filesystem::path data_dir, CloudSession session,
                             std::function<void(const std::string&)> log, ResendSpawn spawn,
                             ResendSender sender)
    : store_(std::move(store)),
      data_dir_(std::move(data_dir)),
      session_(std::move(session)),
      log_(std::move(log)),
      spawn_(std::move(spawn)),
      sender_(std::move(sender)) {}

ResendContext InvoiceResend::context() const {
    ResendContext context(store_);
    context.config = store_.load_email_config();
    context.data_dir = data_dir_;
    context.log = log_;
    context.api_factory = session_;
    context.spawn = spawn_;
    return context;
}

ResendStart InvoiceResend::send(const ResendContext& context, const store::TaskRecord& task,
                                const std::optional<std::string>& recipient, const std::string& delivery_type,
                                ResendDone done) const {
    // An injected sender takes the whole call, so the mail client's resend and its checks do not
    // run beside it.
    if (sender_) return sender_(context, task, recipient, delivery_type, std::move(done));
    return mail::send_history_invoice_email(context, task, recipient, delivery_type, std::move(done));
}

ResendStart InvoiceResend::to_stored_address(const store::TaskRecord& task, ResendDone done) const {
    return send(context(), task, std::nullopt, RESEND_ORIGINAL, std::move(done));
}

ResendStart InvoiceResend::to_address(const store::TaskRecord& task, const std::string& address,
                                      ResendDone done) const {
    // The new address goes in twice, in a task record made for this send and as the explicit
    // recipient; the caller's record is const and stays as it was.
    return send(context(), mail::task_with_resend_email(task, address), address, RESEND_CHANGED,
                std::move(done));
}

bool InvoiceResend::hosted() const { return mail::is_official_email_config(store_.load_email_config()); }

std::string normalized_resend_address(std::string_view typed) { return mail::normalize_resend_email(typed); }

long long pdf_retention_days(const store::ClientStore& store) {
    return mail::parse_retention_days(store.get_setting(mail::HISTORY_PDF_RETENTION_DAYS_KEY),
                                      mail::DEFAULT_PDF_RETENTION_DAYS);
}

void set_pdf_retention_days(const store::ClientStore& store, long long days) {
    // Stored as decimal text, 30 as "30", under the key pdf_retention_days parses.
    store.set_setting(mail::HISTORY_PDF_RETENTION_DAYS_KEY, std::to_string(days));
}

}  // namespace vantora::workflows
