/*
 * Turns an ApplyJournal into JSON and back, and keeps it as one file in the staging folder.
 * save_journal builds the document through journal_to_json and step_to_json, and load_journal
 * reads it through journal_of and step_of, so a key changed on one side has to change on the
 * other. Step targets and created folders are checked while reading, before a caller can act on
 * them.
 */
#include "update/apply_journal.h"

#include "platform/file_replace.h"
#include "platform/json_fields.h"
#include "platform/utf8_path.h"
#include "update/release_manifest.h"
#include "update/updater_core.h"

namespace vantora::update {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::utf8_of;

namespace {

constexpr int JOURNAL_FORMAT = 1;

const char* kind_name(JournalStep::Kind kind) {
    return kind == JournalStep::Kind::replace ? "replace" : "remove";
}

ordered_json step_to_json(const JournalStep& step) {
    ordered_json item = ordered_json::object();
    item["kind"] = kind_name(step.kind);
    item["path"] = step.path;
    item["target"] = step.target;
    item["sha256"] = step.sha256;
    item["size"] = step.size;
    // Left out when the release gave no mark, so that step_of reads back an unset value and not
    // false.
    if (step.executable) item["executable"] = *step.executable;
    item["existed"] = step.existed;
    return item;
}

JournalStep step_of(const ordered_json& item) {
    // at() throws when a key is missing, and load_journal turns that into an UpdateApplyError.
    JournalStep step;
    step.kind = item.at("kind").get<std::string>() == "replace" ? JournalStep::Kind::replace
                                                                : JournalStep::Kind::remove;
    step.path = item.at("path").get<std::string>();
    step.target = item.at("target").get<std::string>();
    step.sha256 = item.at("sha256").get<std::string>();
    step.size = item.at("size").get<std::int64_t>();
    if (const auto* mark = platform::field_of(item, "executable")) step.executable = mark->get<bool>();
    step.existed = item.at("existed").get<bool>();
    // A journal is ours, but a target that could leave the install directory is never followed.
    if (!is_safe_manifest_path(step.target)) throw UpdateApplyError("unsafe journal target: " + step.target);
    return step;
}

ordered_json journal_to_json(const ApplyJournal& journal) {
    ordered_json document = ordered_json::object();
    document["format"] = JOURNAL_FORMAT;
    document["phase"] = journal.phase == ApplyJournal::Phase::apply ? "apply" : "roll_back";
    document["install_dir"] = utf8_of(journal.install_dir);
    document["staging_dir"] = utf8_of(journal.staging_dir);
    document["manifest_path"] = utf8_of(journal.manifest_path);
    document["backup_dir"] = utf8_of(journal.backup_dir);
    document["pid"] = journal.pid;
    if (journal.pid_started) document["pid_started"] = *journal.pid_started;
    ordered_json steps = ordered_json::array();
    for (const auto& step : journal.steps) steps.push_back(step_to_json(step));
    document["steps"] = std::move(steps);
    // The order matters to whoever removes the folders again, so it is written and read back as it
    // stands.
    document["created_dirs"] = journal.created_dirs;
    return document;
}

ApplyJournal journal_of(const ordered_json& document) {
    ApplyJournal journal;
    journal.phase = document.at("phase").get<std::string>() == "apply" ? ApplyJournal::Phase::apply
                                                                       : ApplyJournal::Phase::roll_back;
    journal.install_dir = path_from_utf8(document.at("install_dir").get<std::string>());
    journal.staging_dir = path_from_utf8(document.at("staging_dir").get<std::string>());
    journal.manifest_path = path_from_utf8(document.at("manifest_path").get<std::string>());
    journal.backup_dir = path_from_utf8(document.at("backup_dir").get<std::string>());
    journal.pid = document.at("pid").get<long long>();
    // A journal without this key still loads; pid_started then stays unset.
    if (const auto started = document.find("pid_started"); started != document.end())
        journal.pid_started = started->get<std::uint64_t>();
    for (const auto& item : document.at("steps")) journal.steps.push_back(step_of(item));
    for (const auto& folder : document.at("created_dirs")) {
        std::string relative = folder.get<std::string>();
        // One folder name that fails the check refuses the whole journal, just as a bad step
        // target does.
        if (!is_safe_manifest_path(relative)) throw UpdateApplyError("unsafe journal folder: " + relative);
        journal.created_dirs.push_back(std::move(relative));
    }
    return journal;
}

fs::path temporary_of(const fs::path& path) {
    fs::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

}  // namespace

fs::path journal_path_in(const fs::path& staging_dir) {
    return staging_dir / std::string(APPLY_JOURNAL_NAME);
}

void save_journal(const ApplyJournal& journal) {
    platform::write_file_replacing(journal_path_in(journal.staging_dir),
                                   document_text(journal_to_json(journal)));
    // The new name is an entry of the folder, so the folder is flushed too, after the file is in
    // place.
    platform::flush_to_disk(journal.staging_dir);
}

std::optional<ApplyJournal> load_journal(const fs::path& staging_dir) {
    const fs::path path = journal_path_in(staging_dir);
    std::error_code error;
    // The error_code form returns false instead of throwing, so a missing staging folder also
    // counts as having no journal.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    try {
        return journal_of(load_manifest(path));
    } catch (const UpdateApplyError&) {
        // Passed on as it is, so that the message about an unsafe target is not wrapped as an
        // unreadable journal.
        throw;
    } catch (const std::exception& failure) {
        throw UpdateApplyError("unreadable apply journal " + utf8_of(path) + ": " + failure.what());
    }
}

void remove_journal(const fs::path& staging_dir) {
    const fs::path path = journal_path_in(staging_dir);
    // The temporary goes first: if the process dies between the two removals, the journal itself
    // is still there for the next start. fs::remove does not throw for a file that is missing.
    fs::remove(temporary_of(path));
    fs::remove(path);
    platform::flush_to_disk(staging_dir);
}

}  // namespace vantora::update
