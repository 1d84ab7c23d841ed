/*
 * Builds the hooks through which a window runs its background work. Each call of the returned
 * factory makes a new engine and control from its context, and nearly all hooks just forward to
 * that control. The PDF cleanup goes straight to the mail module instead.
 */
#include "ui/shell/sync_workers.h"

#include "mail/pdf_archive.h"
#include "sync/sync_engine.h"
#include "sync/worker_control.h"
#include "ui/shell/support_contact_view.h"

namespace vantora::ui {

WorkerHooksFactory sync_worker_hooks() {
    return [](const WorkerContext& context) {
        sync::SyncEngineOptions options;
        options.qr_image_writer = write_qr_image_as_rgba_png;
        auto engine = std::make_shared<sync::SyncEngine>(context.store, context.queue, context.build_api,
                                                         std::move(options));
        // The hooks hold this pointer by value, so the control lives as long as one of them does.
        auto control = std::make_shared<sync::WorkerControl>(engine, context.queue, true);
        WorkerHooks hooks;
        hooks.start = [control] { control->start_workers(); };
        hooks.stop = [control] { control->stop_workers(); };
        hooks.shutdown = [control] { control->shutdown(); };
        hooks.sync_and_refresh_async = [control] { control->sync_and_refresh_async(); };
        hooks.trigger_task_result_sync = [control] { control->trigger_task_result_sync(); };
        hooks.trigger_official_pdf_upload_sync = [control] { control->trigger_official_pdf_upload_sync(); };
        hooks.start_support_contact_sync = [control] { control->start_support_contact_sync(); };
        // Keeps its own copy of the store, so it does not depend on the context still existing.
        hooks.start_pdf_cleanup = [store = context.store](std::function<void(std::string)> report) {
            mail::cleanup_history_pdfs_on_startup(store, std::move(report));
        };
        return hooks;
    };
}

}  // namespace vantora::ui
