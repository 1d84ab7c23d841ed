#pragma once
// The splash and the start-up questions, implemented by the interface layer.
#include <nlohmann/json.hpp>

#include <string>

namespace vantora::startup {

// The update decision record of the update check, read as it came.
using UpdateDecision = nlohmann::ordered_json;

inline constexpr const char* DEFAULT_STARTUP_MESSAGE = "正在启动客户端...";

class StartupFeedback {
  public:
    virtual ~StartupFeedback() = default;
    // Builds and paints the splash once; nothing when disabled. A window the system refuses
    // makes the splash absent: the other operations then do nothing and questions answer no.
    virtual void show(const std::string& message = DEFAULT_STARTUP_MESSAGE) = 0;
    virtual void update(const std::string& message) = 0;
    virtual bool ask_optional_update(const UpdateDecision& decision) = 0;
    virtual bool ask_required_update(const UpdateDecision& decision) = 0;
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    // Destroys the window; later dialogs must not attach to it.
    virtual void close() = 0;
};

// The feedback of a start without a desktop: nothing shown, every question declined.
class AbsentStartupFeedback final : public StartupFeedback {
  public:
    void show(const std::string&) override {}
    void update(const std::string&) override {}
    bool ask_optional_update(const UpdateDecision&) override { return false; }
    bool ask_required_update(const UpdateDecision&) override { return false; }
    void show_error(const std::string&, const std::string&) override {}
    void close() override {}
};

// Texts of the two update questions; the support sentence is left out while it is empty.
std::string optional_update_question_text(const UpdateDecision& decision);
std::string required_update_question_text(const UpdateDecision& decision,
                                          const std::string& force_update_support_text);

inline constexpr const char* OPTIONAL_UPDATE_TITLE = "发现新版本";
inline constexpr const char* REQUIRED_UPDATE_TITLE = "必须更新客户端";

}  // namespace vantora::startup
