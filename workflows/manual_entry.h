#pragma once
// Manual entry: the reference data the form chooses from, buyer suggestions, the AI reading of a
// pasted text and the task the form creates. The calls wait for the cloud and end with the
// login's stop signal; run them off the interface thread.
#include "store/client_store.h"
#include "workflows/cloud_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vantora::workflows {

// How long the AI job is followed; tests shorten the pause.
struct ManualEntryAiPolling {
    int max_polls = 60;
    std::chrono::milliseconds pause{1000};
};

// What a call ended with: nothing to report when the login ended meanwhile.
struct ManualEntryOutcome {
    bool cancelled = false;
    std::string error;  // the operator's text; empty when it went through
    nlohmann::ordered_json answer;
};

class ManualEntry {
  public:
    ManualEntry(store::ClientStore store, CloudSession session);

    // The subjects, products and QR codes into the caches; `answer` is the cloud's, `error` also
    // tells of a cache that could not take it.
    ManualEntryOutcome bootstrap(const std::stop_token& stop) const;
    // Earlier buyers whose name starts with `query`; nothing on any failure.
    std::optional<nlohmann::ordered_json> search_buyers(const std::string& query,
                                                        const std::stop_token& stop) const;
    // Reads `text` through the cloud's AI job: `answer` holds "job_id" and "result" once it
    // succeeded; neither answer nor error when the cloud gave no reason. `on_policy` gets the AI
    // quota as soon as the job is created.
    ManualEntryOutcome recognise(const std::string& text, const ManualEntryAiPolling& polling,
                                 const std::function<void(const nlohmann::ordered_json& policy)>& on_policy,
                                 const std::stop_token& stop) const;
    // The form's task, stored as the cloud created it.
    ManualEntryOutcome create_task(const nlohmann::ordered_json& payload, const std::stop_token& stop) const;

  private:
    store::ClientStore store_;
    CloudSession session_;
};

}  // namespace vantora::workflows
