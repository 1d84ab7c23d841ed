#pragma once
// What the windows are given instead of reaching for globals: cloud clients, the clock,
// message boxes and file dialogs, the background work, and where resources live.
#include "store/client_store.h"
#include "sync/ui_queue.h"
#include "workflows/cloud_session.h"
#include "workflows/sync_workers.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace vantora::ui {

enum class MessageKind { information, warning, error, question };

// Shows a modal box over `parent`; the answer matters for questions only (true: yes).
using MessageBoxHook =
    std::function<bool(QWidget* parent, MessageKind kind, const QString& title, const QString& text)>;
// Asks for a file to save; an empty result means cancelled.
using SaveFileDialogHook = std::function<QString(QWidget* parent, const QString& title,
                                                 const QString& suggested_path, const QString& filter)>;
// Asks for an existing file to open; an empty result means cancelled.
using OpenFileDialogHook = std::function<QString(QWidget* parent, const QString& title,
                                                 const QString& start_folder, const QString& filter)>;
using ApiFactory = workflows::CloudClientFactory;
using Clock = std::function<QDateTime()>;

// The background machinery of one window and what it is built from.
using WorkerHooks = workflows::SyncWorkers;
using WorkerContext = workflows::SyncWorkerContext;
using WorkerHooksFactory = std::function<WorkerHooks(const WorkerContext& context)>;

struct UiServices {
    ApiFactory make_api;
    Clock clock;
    MessageBoxHook message_box;
    SaveFileDialogHook save_file_dialog;
    OpenFileDialogHook open_file_dialog;
    WorkerHooksFactory workers;
    std::function<void(const QUrl&)> open_url;
    std::function<std::string()> host_name;
    std::filesystem::path resource_root;
    std::string client_version;
};

MessageBoxHook qt_message_boxes();

// The program's version text, as sent to the cloud.
const char* client_version();
// The folder holding assets/brand in this build (source tree or program folder).
std::filesystem::path default_resource_root();

}  // namespace vantora::ui
