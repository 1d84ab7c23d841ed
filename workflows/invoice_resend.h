#pragma once
// The history's "重新发送" and "更改邮箱发送发票": an issued task's invoice mailed again, to its
// stored address or to a new one, over the merchant's mailbox or the hosted delivery as the
// e-mail settings say; and how long the history keeps its PDF files.
#include "mail/resend.h"
#include "store/client_store.h"
#include "workflows/cloud_session.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::workflows {

using mail::RESEND_CHANGED;
using mail::RESEND_ORIGINAL;
using ResendContext = mail::ResendContext;
using ResendDone = mail::ResendDone;
using ResendNotice = mail::ResendNotice;
using ResendSpawn = mail::ResendSpawn;
using ResendStart = mail::ResendStart;
// What sends; empty is the mail client's history resend.
using ResendSender = std::function<ResendStart(const ResendContext&, const store::TaskRecord&,
                                               const std::optional<std::string>& recipient,
                                               const std::string& delivery_type, ResendDone)>;

class InvoiceResend {
  public:
    // `log` takes lines of the tasks log from any thread; `spawn` runs a started send.
    InvoiceResend(store::ClientStore store, std::filesystem::path data_dir, CloudSession session,
                  std::function<void(const std::string&)> log, ResendSpawn spawn, ResendSender sender = {});

    // The checks run here and answer the notice to show; a started send ends in `done`, on the
    // sending thread. Throws what reading the settings throws.
    ResendStart to_stored_address(const store::TaskRecord& task, ResendDone done) const;
    ResendStart to_address(const store::TaskRecord& task, const std::string& address, ResendDone done) const;
    // True when the settings send through the hosted delivery, whose queue keeps the old address.
    bool hosted() const;

  private:
    ResendContext context() const;
    ResendStart send(const ResendContext& context, const store::TaskRecord& task,
                     const std::optional<std::string>& recipient, const std::string& delivery_type,
                     ResendDone done) const;

    store::ClientStore store_;
    std::filesystem::path data_dir_;
    CloudSession session_;
    std::function<void(const std::string&)> log_;
    ResendSpawn spawn_;
    ResendSender sender_;
};

// The typed address without surrounding blanks when it looks like one, else empty.
std::string normalized_resend_address(std::string_view typed);

// Days after which the history's PDF files are deleted, and the setting of them.
long long pdf_retention_days(const store::ClientStore& store);
void set_pdf_retention_days(const store::ClientStore& store, long long days);

}  // namespace vantora::workflows
