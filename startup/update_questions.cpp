/*
 * Builds the question texts for an optional and a required update from one decision; both share a
 * head and differ in their closing lines.
 */
#include "platform/json_fields.h"
#include "startup/app_info.h"
#include "startup/data_dir.h"
#include "startup/startup_feedback.h"

namespace vantora::startup {

namespace {

std::string question_head(const UpdateDecision& decision) {
    std::string latest = trim_blanks(platform::text_of(decision, "latest_version"));
    // Must come before the default message, which embeds this text; a field holding only blanks
    // counts as missing too.
    if (latest.empty()) latest = "最新版本";
    std::string message = trim_blanks(platform::text_of(decision, "message"));
    if (message.empty()) message = "发现新版本 " + latest + "。";
    return message + "\n\n当前版本：" + std::string(VERSION) + "\n最新版本：" + latest + "\n\n";
}

}  // namespace

std::string optional_update_question_text(const UpdateDecision& decision) {
    return question_head(decision) + "是否立即更新？";
}

std::string required_update_question_text(const UpdateDecision& decision,
                                          const std::string& force_update_support_text) {
    std::string text = question_head(decision) + "当前客户端必须更新后才能继续使用。";
    // Support text becomes its own paragraph; when empty, no trailing blank lines are added.
    if (!force_update_support_text.empty()) text += "\n\n" + force_update_support_text;
    return text;
}

}  // namespace vantora::startup
