/*
 * Turns argument lists into Windows command-line text and back. Both directions count a run of
 * backslashes and settle its meaning only at the next character or the end of the text, because
 * backslashes are special only in front of a double quote.
 */
#include "util/command_line.hpp"

#include <utility>

namespace vexlo {

std::string quote_windows_argument(std::string_view arg) {
  // An empty argument goes on to be written as a pair of quotes; unquoted it would vanish from the
  // line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two backslashes and a quote come out as five backslashes and a quote: 2 * 2 + 1.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(program);
  for (const auto& arg : args) line += " " + quote_windows_argument(arg);
  return line;
}

std::vector<std::string> split_windows_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      in_arg = true;
      continue;
    }
    if (c == '"') {
      current.append(backslashes / 2, '\\');
      if (backslashes % 2) {
        current.push_back('"');
      } else {
        quoted = !quoted;
      }
      backslashes = 0;
      // A pair of quotes with nothing between them still makes an argument, the empty one.
      in_arg = true;
      continue;
    }
    current.append(std::exchange(backslashes, 0), '\\');
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::exchange(current, {}));
      in_arg = false;
      continue;
    }
    current.push_back(c);
    in_arg = true;
  }
  current.append(backslashes, '\\');
  if (in_arg) args.push_back(current);
  return args;
}

}  // namespace vexlo
