#include <gtest/gtest.h>

#include "util/command_line.hpp"

namespace vexlo {
namespace {

// The splitter reads what the quoting writes, and a raw text the way a Windows program's C runtime does.
TEST(WindowsCommandLine, SplittingReadsBackWhatQuotingWrote) {
  const std::vector<std::string> hard = {"plain", "two words", "", "tab\there", "say \"hi\"", "\"", "\"\"",
                                         "trailing\\", "C:\\Program Files\\Vexlo\\", "\\\\server\\share\\\\",
                                         "back\\\\\"quote", "a\\\\b", " lead and trail ", "剪贴板 🔑"};
  std::string line;
  for (const auto& arg : hard) line += " " + quote_windows_argument(arg);
  EXPECT_EQ(split_windows_arguments(line), hard);

  struct Case {
    std::string raw;
    std::vector<std::string> args;
  } cases[] = {
      {"/S /VX_RESTART /D=C:\\Program Files\\Vexlo", {"/S", "/VX_RESTART", "/D=C:\\Program", "Files\\Vexlo"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"a\\\\\\\"b \"c d\"e", {"a\\\"b", "c de"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_arguments(c.raw), c.args) << c.raw;
}

}  // namespace
}  // namespace vexlo
