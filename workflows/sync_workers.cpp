#include "workflows/sync_workers.h"

#include "mail/pdf_archive.h"
#include "sync/sync_engine.h"
#include "sync/worker_control.h"

namespace vantora::workflows {

SyncWorkers make_sync_workers(const SyncWorkerContext& context, sync::QrImageWriter qr_writer) {
    sync::SyncEngineOptions options;
    options.qr_image_writer = std::move(qr_writer);
    auto engine = std::make_shared<sync::SyncEngine>(context.store, context.queue, context.build_api,
                                                     std::move(options));
    auto control = std::make_shared<sync::WorkerControl>(engine, context.queue, true);
    SyncWorkers workers;
    workers.start = [control] { control->start_workers(); };
    workers.stop = [control] { control->stop_workers(); };
    workers.shutdown = [control] { control->shutdown(); };
    workers.sync_and_refresh_async = [control] { control->sync_and_refresh_async(); };
    workers.trigger_task_result_sync = [control] { control->trigger_task_result_sync(); };
    workers.trigger_official_pdf_upload_sync = [control] { control->trigger_official_pdf_upload_sync(); };
    workers.start_support_contact_sync = [control] { control->start_support_contact_sync(); };
    workers.start_pdf_cleanup = [store = context.store](std::function<void(std::string)> report) {
        mail::cleanup_history_pdfs_on_startup(store, std::move(report));
    };
    return workers;
}

}  // namespace vantora::workflows
