#pragma once
// Shared pieces of the widget tests: a fresh store, recorded message boxes, the cloud stand-in.
#include "store/client_store.h"
#include "tests/support/host_process.h"
#include "ui/common/services.h"
#include "ui/shell/default_services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace vantora::ui::testing {

// Folders made for one test program; they go when it ends (a window may hold a store open until then).
class TestFolders {
  public:
    TestFolders() = default;
    // A copy would delete the same folders a second time, possibly while the other owner still
    // uses them.
    TestFolders(const TestFolders&) = delete;
    TestFolders& operator=(const TestFolders&) = delete;
    ~TestFolders() {
        for (const auto& dir : made_) {
            // The non-throwing overload is used because an exception leaving a destructor ends the
            // program; a folder that cannot be removed is simply left behind.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    // The random suffix keeps repeated names and parallel test programs apart, so the name only
    // has to be readable.
    std::filesystem::path make(const std::string& name) {
        auto dir =
            std::filesystem::temp_directory_path() / ("vantora_ui_" + name + "_" + std::to_string(random_()));
        std::filesystem::create_directories(dir);
        made_.push_back(dir);
        return dir;
    }

  private:
    std::mt19937_64 random_{std::random_device{}()};
    std::vector<std::filesystem::path> made_;
};

inline std::filesystem::path fresh_dir(const std::string& name) {
    // Built on the first call and destroyed at program exit, after the stores that tests hold in
    // fixtures or locals have closed their files.
    static TestFolders folders;
    return folders.make(name);
}

inline store::ClientStore fresh_store(const std::string& name) {
    return store::ClientStore(fresh_dir(name) / "client.db");
}

struct ShownBox {
    MessageKind kind;
    QString title;
    QString text;
};

// Records every box instead of showing it; questions take the queued answers (default yes).
struct MessageRecorder {
    std::vector<ShownBox> shown;
    std::deque<bool> answers;

    // The hook points to this recorder, so the recorder must stay in place and outlive whatever
    // holds the hook. Each box takes a queued answer, not just questions: with false queued, a
    // warning shown first uses it up and the question after it gets yes.
    MessageBoxHook hook() {
        return [this](QWidget*, MessageKind kind, const QString& title, const QString& text) {
            shown.push_back({kind, title, text});
            if (answers.empty()) return true;
            bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
    // Empty before the first box, so a test can poll for a title without reading from an empty
    // vector.
    QString last_title() const { return shown.empty() ? QString() : shown.back().title; }
    QString last_text() const { return shown.empty() ? QString() : shown.back().text; }
};

// Services for tests: recorded boxes, a fixed clock, no real URL opening.
inline UiServices test_services(MessageRecorder& boxes) {
    // Starts from the defaults, so a service that is not replaced below keeps its normal
    // behaviour.
    UiServices services = default_ui_services();
    services.message_box = boxes.hook();
    services.clock = [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 5, 0)); };
    services.open_url = [](const QUrl&) {};
    services.host_name = [] { return std::string("TESTPC"); };
    services.resource_root = VANTORA_SOURCE_DIR;
    return services;
}

// tools/devcloud on 127.0.0.1; a given port lets a test bring the "same" cloud back. A program of
// the build machine: the Windows build under Wine starts the Linux one too, so the seed is copied
// to a folder both sides name alike.
class DevCloud {
  public:
    explicit DevCloud(int port = 0,
                      QString seed = QStringLiteral(VANTORA_SOURCE_DIR "/tools/devcloud/seed.json"))
        : seed_((folder_.path() / "seed.json").generic_string()) {
        std::filesystem::copy_file(std::filesystem::path(seed.toStdWString()), folder_.path() / "seed.json");
        start(port);
    }
    ~DevCloud() { stop(); }

    void start(int port = 0) {
        stop();
        const std::filesystem::path log = folder_.path() / ("devcloud-" + std::to_string(++starts_) + ".log");
        port_ = 0;
        try {
            process_ = std::make_unique<vantora::testing::HostProcess>(
                std::vector<std::string>{VANTORA_DEVCLOUD_PATH, "--port", std::to_string(port), "--seed",
                                         seed_, "--long-poll-seconds", "1"},
                std::vector<std::string>{}, log);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            return;
        }
        const QRegularExpression listening(QStringLiteral("listening 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && process_->running()) {
            QFile file(QString::fromStdString(log.string()));
            if (file.open(QIODevice::ReadOnly)) {
                const auto match = listening.match(QString::fromUtf8(file.readAll()));
                if (match.hasMatch()) {
                    port_ = match.captured(1).toInt();
                    return;
                }
            }
            QThread::msleep(20);
        }
    }
    void stop() { process_.reset(); }
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Any method other than GET and DELETE is sent as a POST, and only a POST carries the body. No
    // answer gives null, and an answer that is not JSON gives a discarded value.
    nlohmann::ordered_json admin(const std::string& method, const std::string& path,
                                 const nlohmann::ordered_json& body = {}) const {
        httplib::Client client("127.0.0.1", port_);
        httplib::Result result = method == "GET"      ? client.Get(path)
                                 : method == "DELETE" ? client.Delete(path)
                                                      : client.Post(path, body.dump(), "application/json");
        if (!result) return {};
        return nlohmann::ordered_json::parse(result->body, nullptr, false);
    }
    nlohmann::ordered_json received(const std::string& path) const {
        // The empty array covers an answer without the key; value() needs an object and throws on
        // anything else.
        return admin("GET", "/__admin/received?path=" + path)
            .value("received", nlohmann::ordered_json::array());
    }
    // Answers the next call of `path` with the given status and body instead of the route.
    void fail_next(const std::string& path, int status, const nlohmann::ordered_json& body,
                   int times = 1) const {
        admin("POST", "/__admin/failures",
              {{"path", path}, {"status", status}, {"body", body}, {"times", times}});
    }
    nlohmann::ordered_json account_state() const {
        // On an object, operator[] gives null for a missing key, so an unknown account shows up as
        // null.
        return admin("GET", "/__admin/state?username=demo")["accounts"]["demo"];
    }

  private:
    vantora::testing::SharedTempDir folder_;
    std::string seed_;
    std::unique_ptr<vantora::testing::HostProcess> process_;
    int starts_ = 0;
    int port_ = 0;
};

// Lets queued events and deferred deletions run.
inline void settle(int ms = 0) {
    // Queued events run first because they may call deleteLater(). Those deletions are then sent
    // explicitly, as processEvents() alone does not carry them out, and the final pass handles
    // what they or the wait have posted.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (ms > 0) QTest::qWait(ms);
    QCoreApplication::processEvents();
}

}  // namespace vantora::ui::testing
