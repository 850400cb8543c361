#include "platform/windows/command_line.hpp"

#include "util/text.hpp"

namespace hxd::platform::win {

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteArgument(program);
  for (const auto& arg : args) {
    line += ' ';
    line += quoteArgument(arg);
  }
  return line;
}

namespace {
// The fields of one CSV row as tasklist writes it: every field quoted, quotes inside
// a field doubled.
std::vector<std::string> csvFields(std::string_view row) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    char c = row[i];
    if (quoted) {
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}
}  // namespace

std::optional<std::string> tasklistImageName(std::string_view output, int pid) {
  const std::string wanted = std::to_string(pid);
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = util::trimSpace(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.starts_with('"')) continue;
    auto fields = csvFields(line);
    if (fields.size() >= 2 && fields[1] == wanted) return std::move(fields[0]);
  }
  return std::nullopt;
}

}  // namespace hxd::platform::win
