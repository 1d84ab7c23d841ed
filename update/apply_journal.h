#pragma once
// The record of an apply under way, kept in its staging folder: what will change, where the old
// files go, and whether the apply is going forward or back. It is on the disk before the first
// file of the install directory changes and gone once the apply has ended either way, so a
// journal found at start-up means a process died in the middle and the install may be mixed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::update {

inline constexpr std::string_view APPLY_JOURNAL_NAME = "apply-journal.json";

// One change to one file of the install directory.
struct JournalStep {
    enum class Kind { replace, remove };
    Kind kind = Kind::replace;
    std::string path;    // as the manifest names it, for messages
    std::string target;  // where it really lands (links followed), relative to the install directory
    std::string sha256;  // replace: the new content
    std::int64_t size = 0;
    std::optional<bool> executable;  // replace: the release's mark, if any
    bool existed = false;            // the target was there before the apply

    friend bool operator==(const JournalStep&, const JournalStep&) = default;
};

struct ApplyJournal {
    enum class Phase { apply, roll_back };
    Phase phase = Phase::apply;
    std::filesystem::path install_dir;  // resolved
    std::filesystem::path staging_dir;  // resolved
    std::filesystem::path manifest_path;
    std::filesystem::path backup_dir;
    long long pid = 0;  // the process that applies; another one leaves the journal alone while it lives
    // When that process began: after a crash or a restart of the machine its id may belong to
    // another process, which must not hold the recovery up. None in journals of older versions.
    std::optional<std::uint64_t> pid_started;
    std::vector<JournalStep> steps;
    std::vector<std::string> created_dirs;  // folders the apply makes, deepest first

    friend bool operator==(const ApplyJournal&, const ApplyJournal&) = default;
};

std::filesystem::path journal_path_in(const std::filesystem::path& staging_dir);

// Written through a temporary name and flushed with its folder: a crash leaves the old journal,
// the new one or none, and never a journal the next start cannot read.
// Throws std::filesystem::filesystem_error.
void save_journal(const ApplyJournal& journal);
// Nullopt when the staging folder has none. Throws UpdateApplyError for one that cannot be read.
std::optional<ApplyJournal> load_journal(const std::filesystem::path& staging_dir);
// Removes the journal and a temporary one left beside it; flushes the folder.
void remove_journal(const std::filesystem::path& staging_dir);

}  // namespace vantora::update
