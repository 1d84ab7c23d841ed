#pragma once
// What the update wizard does, without its window: the command line, the texts, and one run
// from fetching the update information to replacing the program files. The run reports every
// change through a callback so that it can live on any thread.
#include "update/update_client.h"
#include "update/updater_core.h"

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::update::wizard {

inline constexpr std::string_view WINDOW_TITLE = "Vantora客户端更新";
inline constexpr std::string_view SUCCESS_MESSAGE = "更新完成。请关闭更新程序，然后重新打开Vantora客户端。";
inline constexpr std::string_view NO_UPDATE_MESSAGE =
    "当前已是最新版本。请关闭更新程序，然后重新打开Vantora客户端。";
inline constexpr std::string_view FAILURE_MESSAGE_HEAD =
    "更新失败。请检查网络后点击“重新尝试”，或关闭更新程序后稍后再试。";
inline constexpr std::string_view CLIENT_STILL_RUNNING = "客户端仍在运行，请先关闭客户端后点击“重新尝试”。";
inline constexpr std::array<std::string_view, 6> STEP_NAMES = {
    "获取更新信息", "下载更新文件", "校验文件完整性", "等待客户端退出", "替换程序文件", "更新完成",
};

enum class StepState { doing, done, pending };

// "1. 获取更新信息" untouched, "1. 获取更新信息：进行中" once marked.
std::string step_label(std::size_t index, std::optional<StepState> state = std::nullopt);
std::string failure_message(const std::string& error_text);

struct WizardOptions {
    UpdateWizardRequest request;
    long long wait_pid = 0;
};

struct ParsedCommandLine {
    std::optional<WizardOptions> options;  // empty: the program ends with exit_code
    int exit_code = 0;
};

// Arguments after the program name. A wrong command line writes the usage text and gives 2.
ParsedCommandLine parse_wizard_command_line(const std::vector<std::string>& arguments, std::ostream& out);

// One event from the run to the window; `kind` is "status", "detail", "step", "success" or "failure".
struct WizardEvent {
    std::string kind{};
    std::string text{};
    std::optional<double> progress = std::nullopt;  // "status" only
    std::size_t step = 0;                           // "step" only

    friend bool operator==(const WizardEvent&, const WizardEvent&) = default;
};
using WizardEventSink = std::function<void(const WizardEvent&)>;

// What a test replaces; empty members mean the real thing.
struct WizardHooks {
    ProcessExistsCheck process_exists;
    std::optional<Timing> timing;  // of the wait for the client; it is also cut short by the stop token
};

// The whole run; ends with one "success" or "failure" event unless stopped, which ends it
// quietly (the window is going away).
void run_update(const WizardOptions& options, const WizardEventSink& emit, std::stop_token stop = {},
                const WizardHooks& hooks = {});

}  // namespace vantora::update::wizard
