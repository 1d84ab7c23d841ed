/*
 * Builds the factory that gives each window its sync workers, passing in the QR-image writer.
 */
#include "ui/shell/sync_workers.h"

#include "ui/shell/support_contact_view.h"

namespace vantora::ui {

WorkerHooksFactory sync_worker_hooks() {
    return [](const WorkerContext& context) {
        return workflows::make_sync_workers(context, write_qr_image_as_rgba_png);
    };
}

}  // namespace vantora::ui
