// E-mail configuration, hosted mail (quota, reservations, uploads, resends) and a
// form-upload endpoint that behaves like the object storage the uploads go to.
#include "tools/devcloud/server_support.h"

#include <algorithm>

namespace devcloud {
namespace {

// Used both in the upload_url handed to clients and for registering the route, so the two cannot
// drift apart.
constexpr const char* OBJECT_UPLOAD_PATH = "/__qiniu/upload";

// Uppercase digits are refused, which gives each checksum one spelling and therefore one storage
// key.
bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Serves first sends and resends alike. It stores a grant that ties key, token, task and size
// together; the object storage route checks the upload against it, and the complete routes look it
// up again.
void authorize_upload(Call& call) {
    json body = call.body();
    Merchant& m = *call.merchant;
    std::string task_id = text(body, "task_id");
    if (!call.state.find_task(m, task_id)) return call.fail(404, "任务不存在");
    if (!m.reservations.count(text(body, "reservation_id"))) return call.fail(400, "额度预留不存在或已失效");
    // A missing size reads as 0 and is refused by the next check, which accepts 1 up to
    // pdf_max_bytes, 5,242,880 by default.
    std::int64_t size = body.value("file_size", std::int64_t{0});
    if (size <= 0 || size > m.pdf_max_bytes) return call.fail(400, "PDF文件大小不符合要求");
    std::string sha256 = text(body, "sha256");
    if (!is_sha256_hex(sha256)) return call.fail(400, "PDF校验值格式错误");
    // The key depends only on task and checksum, so asking again for the same file replaces the
    // grant, and the token issued before stops working.
    std::string key = "official/" + task_id + "/" + sha256 + ".pdf";
    UploadGrant grant{call.state.random_token(), task_id, sha256, size};
    m.upload_grants[key] = grant;
    call.reply({{"ok", true},
                {"upload",
                 {{"upload_url", call.state.base_url + OBJECT_UPLOAD_PATH},
                  {"upload_token", grant.token},
                  {"key", key}}}});
}

// The stored object must be there and belong to the task before a mail is queued.
bool uploaded_for(CloudState& state, Merchant& m, const std::string& key, const std::string& task_id) {
    // Looks only at this merchant's grants, so a key granted to another account or for another
    // task is refused even if the object exists.
    auto grant = m.upload_grants.find(key);
    return grant != m.upload_grants.end() && grant->second.task_id == task_id &&
           state.stored_objects.count(key);
}

void queue_delivery(Merchant& m, const std::string& task_id, const std::string& recipient,
                    const std::string& type) {
    // Only the pending count moves here. The remaining quota was already charged when the
    // reservation or resend was made, and charging it again would count one mail twice.
    ++m.pending_delivery_count;
    m.deliveries.push_back(
        {{"task_id", task_id}, {"recipient", recipient}, {"delivery_type", type}, {"queued_at", now_text()}});
}

}  // namespace

void register_mail_routes(httplib::Server& server, CloudState& state) {
    route(server, state, "GET", "/api/client/email-config/", Access::device, [](Call& call) {
        // Stays a JSON null when no configuration is active; if the list holds several active
        // ones, the last wins.
        json active = nullptr;
        for (const auto& config : call.merchant->email_configs)
            if (flag(config, "is_active")) active = config;
        call.reply({{"ok", true}, {"config", active}, {"configs", call.merchant->email_configs}});
    });

    route(server, state, "POST", "/api/client/email-config/", Access::device, [](Call& call) {
        json body = call.body();
        // Only these fields are kept: a password sent by mistake is never stored.
        json config = {{"provider", text(body, "provider")},
                       {"email_address", text(body, "email_address")},
                       {"smtp_server", text(body, "smtp_server")},
                       {"smtp_port", body.contains("smtp_port") ? body["smtp_port"] : json("")},
                       {"use_ssl", flag(body, "use_ssl")},
                       {"is_active", true},
                       {"updated_at", now_text()}};
        auto& configs = call.merchant->email_configs;
        // Clearing the old flags, dropping the entry with the same provider and address, and then
        // appending the new one leaves exactly one active configuration and no duplicate of it.
        for (auto& c : configs) c["is_active"] = false;
        configs.erase(std::remove_if(configs.begin(), configs.end(),
                                     [&](const json& c) {
                                         return text(c, "provider") == text(config, "provider") &&
                                                text(c, "email_address") == text(config, "email_address");
                                     }),
                      configs.end());
        configs.push_back(config);
        call.reply({{"ok", true}, {"config", config}});
    });

    route(server, state, "GET", "/api/client/official-email/quota/", Access::device, [](Call& call) {
        call.reply({{"ok", true}, {"quota", call.state.quota_of(*call.merchant)}});
    });

    route(server, state, "POST", "/api/client/official-email/preflight/", Access::device, [](Call& call) {
        Merchant& m = *call.merchant;
        std::vector<std::string> ids;
        // Entries that are not strings are skipped and do not count against the quota.
        for (const auto& id : call.body().value("task_ids", json::array()))
            if (id.is_string()) ids.push_back(id.get<std::string>());
        if (ids.empty()) return call.fail(400, "缺少任务");
        // The batch is all or nothing: three tasks with two mails left are refused and nothing is
        // deducted.
        if (m.remaining_count < static_cast<std::int64_t>(ids.size()))
            return call.fail(400, "官方代发剩余额度不足");
        // Quota is charged at reservation time, before any upload, so the quota in the reply is
        // already reduced.
        m.remaining_count -= static_cast<std::int64_t>(ids.size());
        std::string reservation = call.state.next_id("rsv-");
        m.reservations[reservation] = ids;
        call.reply({{"ok", true}, {"reservation_id", reservation}, {"quota", call.state.quota_of(m)}});
    });

    route(server, state, "POST", "/api/client/official-email/uploads/authorize/", Access::device,
          authorize_upload);
    route(server, state, "POST", "/api/client/official-email/resend/uploads/authorize/", Access::device,
          authorize_upload);

    route(server, state, "POST", "/api/client/official-email/uploads/complete/", Access::device,
          [](Call& call) {
              json body = call.body();
              Merchant& m = *call.merchant;
              std::string task_id = text(body, "task_id");
              std::string key = text(body, "key");
              // Needs both the grant and the stored bytes, so the client must have finished the
              // object storage upload before calling this.
              if (!uploaded_for(call.state, m, key, task_id)) return call.fail(400, "PDF尚未上传");
              json* task = call.state.find_task(m, task_id);
              // Remembering the key lets resend/prepare queue this PDF later without another
              // upload.
              m.task_pdfs[task_id] = key;
              queue_delivery(m, task_id, task ? text(*task, "buyer_email") : "", "first");
              call.reply({{"ok", true}, {"quota", call.state.quota_of(m)}});
          });

    // Either queues a resend at once or opens a reservation for an upload. In the second case the
    // client goes on through the resend authorize, object storage and resend complete routes.
    route(server, state, "POST", "/api/client/official-email/resend/prepare/", Access::device,
          [](Call& call) {
              json body = call.body();
              Merchant& m = *call.merchant;
              std::string task_id = text(body, "task_id");
              std::string type = text(body, "delivery_type");
              if (!call.state.find_task(m, task_id)) return call.fail(404, "任务不存在");
              if (type != "resend_original" && type != "resend_changed")
                  return call.fail(400, "补发类型错误");
              if (text(body, "recipient").find('@') == std::string::npos)
                  return call.fail(400, "收件邮箱格式错误");
              if (m.remaining_count < 1) return call.fail(400, "官方代发剩余额度不足");
              // Charged after all checks and before the two outcomes split, so a refused request
              // costs nothing and both outcomes cost one mail.
              --m.remaining_count;
              auto held = m.task_pdfs.find(task_id);
              // The remembered key alone is not enough; the bytes must still be in object storage
              // for the mail to be queued directly.
              if (held != m.task_pdfs.end() && call.state.stored_objects.count(held->second)) {
                  queue_delivery(m, task_id, text(body, "recipient"), type);
                  return call.reply({{"ok", true}, {"status", "queued"}, {"quota", call.state.quota_of(m)}});
              }
              std::string reservation = call.state.next_id("rsv-");
              m.reservations[reservation] = {task_id};
              call.reply({{"ok", true},
                          {"status", "upload_required"},
                          {"reservation_id", reservation},
                          {"quota", call.state.quota_of(m)}});
          });

    route(server, state, "POST", "/api/client/official-email/resend/uploads/complete/", Access::device,
          [](Call& call) {
              json body = call.body();
              Merchant& m = *call.merchant;
              std::string task_id = text(body, "task_id");
              std::string key = text(body, "key");
              if (!m.reservations.count(text(body, "reservation_id")))
                  return call.fail(400, "额度预留不存在或已失效");
              if (!uploaded_for(call.state, m, key, task_id)) return call.fail(400, "PDF尚未上传");
              m.task_pdfs[task_id] = key;
              // Recipient and type must be sent again here, because the reservation made in
              // prepare holds only the task id.
              queue_delivery(m, task_id, text(body, "recipient"), text(body, "delivery_type"));
              call.reply({{"ok", true}, {"quota", call.state.quota_of(m)}});
          });

    // Object storage: a multipart form with token, key and file.
    route(server, state, "POST", OBJECT_UPLOAD_PATH, Access::open, [](Call& call) {
        const auto& req = call.req;
        if (!req.has_file("token") || !req.has_file("key") || !req.has_file("file"))
            return call.reply({{"error", "missing token, key or file"}}, 400);
        std::string token = req.get_file_value("token").content;
        std::string key = req.get_file_value("key").content;
        const UploadGrant* grant = nullptr;
        // The form names no account, so the grant is searched by key across all merchants.
        for (auto& [name, m] : call.state.merchants)
            if (auto found = m.upload_grants.find(key); found != m.upload_grants.end())
                grant = &found->second;
        // An unknown key and a wrong token get the same 401 answer.
        if (!grant || grant->token != token) return call.reply({{"error", "bad token"}}, 401);
        const std::string& content = req.get_file_value("file").content;
        if (static_cast<std::int64_t>(content.size()) != grant->file_size)
            return call.reply({{"error", "file size mismatch"}}, 400);
        // From this point uploaded_for succeeds for the key; uploading again overwrites the bytes.
        // The hash in the answer is the checksum declared at authorization.
        call.state.stored_objects[key] = content;
        call.reply({{"key", key}, {"hash", grant->sha256}});
    });
}

}  // namespace devcloud
