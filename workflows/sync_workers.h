#pragma once
// The background work of one window: the long poll, the sync passes and the one-off jobs, on
// the sync's engine and worker control.
#include "store/client_store.h"
#include "sync/support_qr.h"
#include "sync/ui_queue.h"
#include "workflows/cloud_session.h"

#include <functional>
#include <memory>
#include <string>

namespace vantora::workflows {

// Every call returns at once; stop() only sets the stop signal.
struct SyncWorkers {
    std::function<void()> start;  // start_workers for the current session
    std::function<void()> stop;
    std::function<void()> shutdown;  // the window closes: stop everything, wait briefly
    std::function<void()> sync_and_refresh_async;
    std::function<void()> trigger_task_result_sync;
    std::function<void()> trigger_official_pdf_upload_sync;
    std::function<void()> start_support_contact_sync;
    // Clears old archived PDFs in the background; the line for the tasks log goes to `report`
    // on the worker thread.
    std::function<void(std::function<void(std::string)> report)> start_pdf_cleanup;
};

struct SyncWorkerContext {
    store::ClientStore store;
    std::shared_ptr<sync::UiQueue> queue;
    CloudSession build_api;  // from the session saved at call time
    std::string client_version;
};

// The workers of one window; `qr_writer` stores the support QR image as the window shows it.
SyncWorkers make_sync_workers(const SyncWorkerContext& context, sync::QrImageWriter qr_writer);

}  // namespace vantora::workflows
