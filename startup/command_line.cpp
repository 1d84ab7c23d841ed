#include "startup/command_line.h"
#include "startup/app_info.h"
#include "startup/data_dir.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

namespace vantora::startup {

bool CommandLine::data_dir_given() const { return !trim_blanks(data_dir).empty(); }

CommandLineParse parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err) {
    CLI::App app{std::string(APP_NAME), std::string(PROGRAM_NAME)};
    CommandLine command_line;
    app.set_help_flag("-h,--help", "显示帮助信息并退出");
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + std::string(VERSION),
                         "显示版本号并退出");
    app.add_option("--data-dir", command_line.data_dir, "客户端本地数据目录")
        ->type_name("DATA_DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        err << app.help() << PROGRAM_NAME << ": error: " << error.what() << "\n";
        return {std::nullopt, 2};
    }
    return {command_line, 0};
}

}  // namespace vantora::startup
