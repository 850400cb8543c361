#pragma once
// How an argument vector becomes one Windows command line. Windows hands a program
// its command line as one text; the program's start-up code splits it again by the
// rules of the Microsoft C runtime (and CommandLineToArgvW), so each argument is
// quoted for those rules.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hxd::platform::win {

// The argument as it must appear on a command line to come back unchanged: as it is
// when it holds no blank, tab, line end or quote; otherwise in quotes, with every quote
// escaped by a backslash and the backslashes before a quote or the closing quote
// doubled. An empty argument becomes "".
std::string quoteArgument(std::string_view arg);

// The program followed by its arguments, each quoted, separated by single blanks.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

// The image name (first field) of `pid`'s row in the output of `tasklist /FO CSV /NH`;
// nullopt when no row names that process id in its second field (tasklist reports "no
// tasks" as a message in the system's language, which must not count as a row).
std::optional<std::string> tasklistImageName(std::string_view output, int pid);

}  // namespace hxd::platform::win
