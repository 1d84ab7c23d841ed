#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vantora::startup {

struct CommandLine {
    std::string data_dir;  // empty when not given

    // An empty value, or one of blanks only, counts as not given.
    bool data_dir_given() const;
};

struct CommandLineParse {
    std::optional<CommandLine> command_line;  // none when the process is to end
    int exit_code = 0;                        // 0 after the help or version text, 2 after a usage error
};

// The arguments after the program name. Help goes to `out`; a usage error prints the usage
// and the reason to `err`.
CommandLineParse parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err);

}  // namespace vantora::startup
