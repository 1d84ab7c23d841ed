#pragma once
// Sending an invoice again from the history: over the merchant's SMTP mailbox or through the
// hosted delivery, which reuses the PDF the cloud holds or asks for a new upload. The checks
// run on the caller's thread and answer the box to show; the sending runs on a thread of its
// own and ends in the completion callback. The hosted resend never touches the upload queue.
#include "mail/email_sender.h"
#include "mail/hosted_mail.h"
#include "mail/mail_result.h"
#include "store/client_store.h"
#include "store/task_record.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantora::mail {

inline constexpr const char* RESEND_ORIGINAL = "resend_original";
inline constexpr const char* RESEND_CHANGED = "resend_changed";
inline constexpr const char* OFFICIAL_RESEND_QUEUED_MESSAGE = "官方代发已加入发送队列";

// The address without surrounding white space when it looks like one ("@" with a non-empty
// part before the last one, a domain with an inner "."), else empty. Letter case is kept.
std::string normalize_resend_email(std::string_view value);
// Any JSON value: only a string can be an address.
template <class Json>
requires std::same_as<Json, nlohmann::ordered_json> || std::same_as<Json, nlohmann::json> std::string
normalize_resend_email(const Json& value) {
    return value.is_string() ? normalize_resend_email(value.template get_ref<const std::string&>())
                             : std::string();
}

// A copy of the task whose "buyer_email" is the normalised address.
store::TaskRecord task_with_resend_email(const store::TaskRecord& task, std::string_view address);

// What the caller shows instead of starting a send.
struct ResendNotice {
    enum class Level { warning, error };
    Level level = Level::warning;
    std::string title;
    std::string text;
};

struct ResendStart {
    bool started = false;
    std::optional<ResendNotice> notice;  // set when nothing was started
};

// Called once per started send, on the sending thread: the caller moves it to its own thread.
using ResendDone = std::function<void(bool ok, const std::string& message, const std::string& address)>;
// Runs a send; by default on a new detached thread.
using ResendSpawn = std::function<void(std::function<void()>)>;

struct ResendContext {
    explicit ResendContext(store::ClientStore store_) : store(std::move(store_)) {}

    store::ClientStore store;
    store::EmailConfig config;  // the current e-mail settings
    std::filesystem::path data_dir;
    MailLog log;             // the tasks log; any thread
    ApiFactory api_factory;  // the hosted delivery's cloud client
    SendControl smtp;        // retry pause and stop of an SMTP send
    ResendSpawn spawn;
};

// The history's resend: to `recipient` when one is given, else to the task's stored address;
// `delivery_type` is RESEND_ORIGINAL or RESEND_CHANGED.
ResendStart send_history_invoice_email(const ResendContext& context, const store::TaskRecord& task,
                                       const std::optional<std::string>& recipient = std::nullopt,
                                       const std::string& delivery_type = RESEND_ORIGINAL,
                                       ResendDone done = {});

// The SMTP resend to the task's "buyer_email".
ResendStart resend_task_invoice_email(const ResendContext& context, const store::TaskRecord& task,
                                      ResendDone done = {});

// The bodies of the sending threads, on the calling thread. The message of a hosted resend
// is what the history shows.
MailResult run_smtp_resend(const ResendContext& context, const store::TaskRecord& task);
MailResult run_official_resend(const ResendContext& context, const store::TaskRecord& task,
                               const std::string& address, const std::string& delivery_type);

}  // namespace vantora::mail
