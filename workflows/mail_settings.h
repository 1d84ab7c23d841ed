#pragma once
// The mail settings the cloud keeps: the hosted-mail quota and the merchant's mailboxes. The
// calls wait for the cloud; run them off the interface thread.
#include "store/client_store.h"
#include "workflows/cloud_session.h"

#include <string>

namespace vantora::workflows {

struct MailSettingsOutcome {
    std::string error;  // the operator's text; empty when all went through
    bool changed = false;
    std::string remaining;  // hosted mails left, as the cloud counts them
    bool ok() const { return error.empty(); }
};

class MailSettings {
  public:
    MailSettings(store::ClientStore store, CloudSession session);

    // The hosted-mail quota, kept for the status line.
    MailSettingsOutcome check_official_quota() const;
    // The cloud's mailboxes into the store (never their passwords); `changed` when any came.
    MailSettingsOutcome import_from_cloud() const;

  private:
    store::ClientStore store_;
    CloudSession session_;
};

}  // namespace vantora::workflows
