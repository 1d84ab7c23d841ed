#pragma once
// The plumbing every route shares: what was received, injected failures, the device
// check and JSON answers.
#include "tools/devcloud/cloud_state.h"

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

namespace devcloud {

struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    CloudState& state;
    std::unique_lock<std::mutex>& lock;
    Merchant* merchant = nullptr;  // the authenticated device's account
    Device* device = nullptr;

    // The JSON body; an object, or an empty object when the body is not one.
    json body() const;
    std::string query(const char* name) const;
    std::string path_part(size_t index) const { return req.matches[index]; }
    void reply(const json& answer, int status = 200);
    void fail(int status, const std::string& message);
};

using Handler = std::function<void(Call&)>;

enum class Access { open, device };

void route(httplib::Server& server, CloudState& state, const std::string& method, const std::string& pattern,
           Access access, Handler handler);

void register_account_routes(httplib::Server& server, CloudState& state);
void register_request_routes(httplib::Server& server, CloudState& state);
void register_task_routes(httplib::Server& server, CloudState& state);
void register_reference_routes(httplib::Server& server, CloudState& state);
void register_mail_routes(httplib::Server& server, CloudState& state);
void register_manual_entry_routes(httplib::Server& server, CloudState& state);
void register_admin_routes(httplib::Server& server, CloudState& state);
void register_buyer_routes(httplib::Server& server, CloudState& state);

std::string qr_png(const std::string& content);
// Moves a task to a status as the cloud would (an issuance on the web, for example).
void set_task_status(CloudState& state, Merchant& m, json& task, const std::string& status);

}  // namespace devcloud
