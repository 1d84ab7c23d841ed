#pragma once
// Shared pieces of the widget tests: a fresh store, recorded message boxes, the cloud stand-in.
#include "store/client_store.h"
#include "ui/common/services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vantora::ui::testing {

inline std::filesystem::path fresh_dir(const std::string& name) {
    static std::mt19937_64 random{std::random_device{}()};
    auto dir =
        std::filesystem::temp_directory_path() / ("vantora_ui_" + name + "_" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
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

    MessageBoxHook hook() {
        return [this](QWidget*, MessageKind kind, const QString& title, const QString& text) {
            shown.push_back({kind, title, text});
            if (answers.empty()) return true;
            bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
    QString last_title() const { return shown.empty() ? QString() : shown.back().title; }
    QString last_text() const { return shown.empty() ? QString() : shown.back().text; }
};

// Services for tests: recorded boxes, a fixed clock, no real URL opening.
inline UiServices test_services(MessageRecorder& boxes) {
    UiServices services = default_ui_services();
    services.message_box = boxes.hook();
    services.clock = [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 5, 0)); };
    services.open_url = [](const QUrl&) {};
    services.host_name = [] { return std::string("TESTPC"); };
    services.resource_root = VANTORA_SOURCE_DIR;
    return services;
}

// tools/devcloud as a process on a free port, seeded from its own seed file.
class DevCloud {
  public:
    DevCloud() {
        const QString program = QStringLiteral(VANTORA_BINARY_DIR "/tools/devcloud/devcloud");
        process_.setProgram(program);
        process_.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                               QStringLiteral(VANTORA_SOURCE_DIR "/tools/devcloud/seed.json"),
                               QStringLiteral("--long-poll-seconds"), QStringLiteral("1")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000)) return;
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        while (timer.elapsed() < 10000 && !seen.contains('\n')) {
            process_.waitForReadyRead(200);
            seen += process_.readAllStandardOutput();
        }
        auto match = QRegularExpression(QStringLiteral("listening 127\\.0\\.0\\.1:(\\d+)"))
                         .match(QString::fromUtf8(seen));
        if (match.hasMatch()) base_url_ = "http://127.0.0.1:" + match.captured(1).toStdString();
    }
    ~DevCloud() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }
    bool running() const { return !base_url_.empty(); }
    const std::string& base_url() const { return base_url_; }

  private:
    QProcess process_;
    std::string base_url_;
};

// Lets queued events and deferred deletions run.
inline void settle(int ms = 0) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (ms > 0) QTest::qWait(ms);
    QCoreApplication::processEvents();
}

}  // namespace vantora::ui::testing
