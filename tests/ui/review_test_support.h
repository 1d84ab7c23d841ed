/*
 * Gives widget tests a section context whose message boxes, file dialogs, clock and callbacks are
 * recorders or fixed values, together with builders for request records and helpers that pump the
 * event loop. A test builds a SectionFixture and calls log_in, so that an API built later from the
 * stored session reaches the running cloud process. What the section does then shows up in the
 * fixture's lists and counters. Results arrive through the event loop, so a test calls one of the
 * waiting helpers before it reads them.
 */
#pragma once
// Shared pieces of the review and settings widget tests: a fresh store, recorded boxes (the
// recorder of ui_test_support.h) and file dialogs, and tools/devcloud as a process with its admin endpoints.
#include "store/client_store.h"
#include "sync/sync_engine.h"
#include "tests/ui/ui_test_support.h"
#include "ui/common/background_jobs.h"
#include "ui/common/sections.h"
#include "ui/common/services.h"
#include "ui/shell/default_services.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace vantora::ui::review_testing {

using nlohmann::ordered_json;

using testing::fresh_dir;

using testing::MessageRecorder;
using testing::ShownBox;

using testing::DevCloud;

// Logs the store's device in to the cloud as the demo merchant.
inline void log_in(const store::ClientStore& store, const DevCloud& cloud) {
    cloud::ClientConfig config;
    config.base_url = cloud.base_url();
    const cloud::MerchantClientApi api(config);
    // A field missing from the answer becomes an empty string, so the saved session then lacks it
    // and no exception is thrown here.
    const ordered_json answer =
        api.login("demo", "demo1234", "TESTPC 客户端", store.get_or_create_device_uid(), "0.0.0");
    store.save_session(cloud.base_url(), "demo", "", answer.value("device_id", ""),
                       answer.value("device_token", ""), "demo", false);
}

// Members are built in declaration order, so store and services exist when the context receives
// them, and the context is destroyed before both. The hooks capture this, so a fixture must stay
// where it was built.
struct SectionFixture {
    explicit SectionFixture(const std::string& name)
        : store(fresh_dir(name) / "client.db"), context(store, services) {
        // The defaults come first; assigned after the hooks, they would overwrite them.
        services = default_ui_services();
        services.message_box = boxes.hook();
        // Records "title|suggested|filter" and answers with save_path. An empty save_path acts as
        // a cancelled dialog.
        services.save_file_dialog = [this](QWidget*, const QString& title, const QString& suggested,
                                           const QString& filter) {
            file_dialogs.push_back(title + "|" + suggested + "|" + filter);
            return save_path;
        };
        services.clock = [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 5, 0)); };
        context.jobs = &jobs;
        // The session is read on each call, so a log_in made after the fixture was built still
        // counts.
        context.build_api = [s = store] { return sync::build_api(s.load_session()); };
        context.sync_and_refresh_async = [this] { ++sync_requests; };
        context.on_subjects_changed = [this] { ++subject_changes; };
        context.on_password_changed = [this](const QString& password) {
            changed_passwords.push_back(password);
        };
    }

    store::ClientStore store;
    MessageRecorder boxes;
    UiServices services;
    BackgroundJobs jobs;
    SectionContext context;
    QString save_path;
    QStringList file_dialogs;
    int sync_requests = 0;
    int subject_changes = 0;
    QStringList changed_passwords;
};

// A request record as the cloud sends it.
inline ordered_json request_record(const std::string& id, const std::string& buyer, const std::string& total,
                                   ordered_json items, const std::string& created_at,
                                   const std::string& subject_id = "sub-demo-1") {
    return {{"id", id},
            {"buyer",
             {{"name", buyer}, {"tax_id", "91340100TEST" + id}, {"email", id + "@buyer.cn"}, {"phone", ""}}},
            {"items", std::move(items)},
            {"total_amount", total},
            {"note", ""},
            {"created_at", created_at},
            {"invoice_subject",
             {{"id", subject_id}, {"public_id", subject_id}, {"name", "合肥星桥信息技术有限公司"}}},
            {"account", {{"username", "demo"}}}};
}

inline ordered_json line(const std::string& name, const std::string& quantity, const std::string& price,
                         const std::string& amount) {
    // The amount is taken as given, not computed from quantity and price; the caller keeps the
    // three consistent.
    return {{"product_id", "prod-" + name},
            {"product_name", name},
            {"search_keyword", "类*" + name},
            {"spec", ""},
            {"unit", "项"},
            {"quantity", quantity},
            {"unit_price", price},
            {"amount", amount}};
}

// Lets queued calls and deferred deletions run.
inline void settle(int ms = 0) {
    // Queued calls run first because they may call deleteLater(). processEvents() alone can leave
    // such deletions pending, so they are sent explicitly, and the last pass handles what they
    // posted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (ms > 0) QTest::qWait(ms);
    QCoreApplication::processEvents();
}

template <class Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 10000) {
    return QTest::qWaitFor(predicate, timeout_ms);
}

// Waits until no job the operator waits for runs (the busy cursor is gone), then settles.
inline bool wait_for_waited_jobs(int timeout_ms = 20000) {
    // Returns true at once when no override cursor is set, so it can also follow an action that
    // was refused before a job began.
    const bool ended = QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, timeout_ms);
    settle();
    return ended;
}

}  // namespace vantora::ui::review_testing
