/*
 * Starts a small echo program through the platform layer and compares the arguments it reports
 * with those it was given, to show that quoting loses nothing. The echo program's first argument
 * says where to write: a file path, or "-" for its standard output; the others are what it echoes.
 * Tests that start it without capture wait for its end before reading the file. Further tests
 * cover the running process itself, short folder names, and waiting on live, closed and unknown
 * processes.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "conformance.hpp"
#include "storage/storage_fixture.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "util/command_line.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Arguments that a naive command line would split, merge or change.
const std::vector<std::string> kHardArguments = {
    "plain",
    "two words",
    "",
    "tab\there",
    "say \"hi\"",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing space \\",
    "C:\\Program Files\\Vexlo\\",
    "\\\\server\\share\\\\",
    "back\\\\\"quote",
    "a\\\\b",
    "no\\quote\\here",
    " leading and trailing ",
    "%PATH% ^& | < > ;",
    "剪贴板 🔑",
    "",
};

// Each test gets a fixture, and so a scratch folder, of its own.
class Processes : public ::testing::Test {
 protected:
  // A copy of the echo program in a folder with blanks and non-ASCII letters, so the program's own path
  // needs quoting too.
  fs::path echo_copy() {
    fs::path copy = scratch_.path() / path_from_utf8("回显 程序") / conformance::argv_echo_path().filename();
    fs::create_directories(copy.parent_path());
    // copy_file throws if the target exists, so a test can call this helper only once.
    fs::copy_file(conformance::argv_echo_path(), copy);
    return copy;
  }
  test::TempDir scratch_;
};

TEST_F(Processes, TheRunningProcessKnowsItsIdProgramAndArguments) {
  EXPECT_NE(current_process_id(), 0u);
  auto exe = current_exe_path();
  EXPECT_TRUE(exe.is_absolute()) << exe;
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
  EXPECT_EQ(exe.stem(), "conformance_tests");
  auto args = command_line_args();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("conformance_tests"), std::string::npos) << args[0];
}

TEST_F(Processes, EveryArgumentArrivesAsGiven) {
  fs::path echo = echo_copy();
  fs::path out = scratch_.path() / "arguments out.txt";
  std::vector<std::string> args{path_to_utf8(out)};
  args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());

  // The arguments go in as a list, so joining and quoting them is the work of start_process; the
  // output path has a blank too.
  auto pid = start_process(echo, args);
  ASSERT_TRUE(pid) << pid.error();
  auto handle = open_process_for_wait(*pid);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(wait_for_process(*handle, 60'000), WaitResult::Object0);
  // An ended process stays signalled.
  EXPECT_EQ(wait_for_process(*handle, 0), WaitResult::Object0);
  EXPECT_TRUE(close_process_handle(*handle));

  std::string written;
  // The third argument caps the read at 1 << 20 bytes, 1 MiB.
  ASSERT_EQ(read_regular_file(out, 1 << 20, written), ReadOutcome::Text);
  EXPECT_EQ(conformance::decode_echo(written), kHardArguments);
}

// A raw command line reaches the program as written: a folder after "/D=" with blanks in it is not quoted,
// so the C runtime cuts it where a program that reads its own command line (an installer) does not.
// A short (8.3) spelling of a folder, as the system gives it.
fs::path short_spelling(const fs::path& long_path) {
#ifdef _WIN32
  std::wstring out(1024, L'\0');
  // The result is the length without the NUL, used to trim the buffer; a failure gives 0 and so an
  // empty path, which the caller asserts against.
  DWORD units = GetShortPathNameW(long_path.c_str(), out.data(), static_cast<DWORD>(out.size()));
  out.resize(units);
  return fs::path(out);
#else
  // Built by the 8.3 pattern: "Long Folder" without its blank, in capitals, cut to six letters,
  // then "~1".
  return long_path.parent_path() / "LONGFO~1";
#endif
}

TEST_F(Processes, ShortFolderNamesAreSpelledOut) {
  const fs::path folder = scratch_.path() / "Long Folder 剪贴板";
  fs::create_directories(folder);
  const fs::path short_path = short_spelling(folder);
  ASSERT_FALSE(short_path.empty());
  // A volume can have short names turned off; the path then comes back unchanged and the checks
  // below would prove nothing.
  ASSERT_NE(short_path.filename(), folder.filename()) << "the system gave no short name";
  EXPECT_EQ(long_path_name(short_path), folder);
  // The last two parts do not exist, so only the existing front can be looked up and the rest must
  // be carried over as it is.
  EXPECT_EQ(long_path_name(short_path / "not yet" / "made"), folder / "not yet" / "made");
  EXPECT_EQ(long_path_name(folder), folder);
}

TEST_F(Processes, ARawCommandLineArrivesUnquoted) {
  fs::path echo = echo_copy();
  fs::path out = scratch_.path() / "raw out.txt";
  // Only the output path is quoted, since the echo program must receive it whole; the blanks after
  // /D= are left bare on purpose.
  const std::string raw = quote_windows_argument(path_to_utf8(out)) + " /S /VX_RESTART /D=C:\\Program Files\\剪贴 板";
  auto pid = start_process_raw(echo, raw);
  ASSERT_TRUE(pid) << pid.error();
  auto handle = open_process_for_wait(*pid);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(wait_for_process(*handle, 60'000), WaitResult::Object0);
  close_process_handle(*handle);
  std::string written;
  ASSERT_EQ(read_regular_file(out, 1 << 20, written), ReadOutcome::Text);
  // The two bare blanks cut the /D= folder into three arguments.
  EXPECT_EQ(conformance::decode_echo(written),
            (std::vector<std::string>{"/S", "/VX_RESTART", "/D=C:\\Program", "Files\\剪贴", "板"}));
}

TEST_F(Processes, HiddenToolsHandBackTheirOutputAndExitCode) {
  std::vector<std::string> args{"-"};
  args.insert(args.end(), kHardArguments.begin(), kHardArguments.end());
  auto run = run_hidden_and_wait(echo_copy(), args);
  ASSERT_TRUE(run) << run.error();
  // The echo program exits with the number of echoed arguments: 18 here, the leading "-" not
  // counted.
  EXPECT_EQ(run->exit_code, static_cast<int>(kHardArguments.size()));
  EXPECT_EQ(conformance::decode_echo(run->output), kHardArguments);

  // A program that cannot be started is an error of the call, not a run with some exit code.
  EXPECT_FALSE(run_hidden_and_wait(scratch_.path() / "missing.exe", {}));
  EXPECT_FALSE(start_process(scratch_.path() / "missing.exe", {}));
}

TEST_F(Processes, WaitsTimeOutOnALiveProcessAndRefuseUnknownIds) {
  auto self = open_process_for_wait(current_process_id());
  ASSERT_TRUE(self) << self.error();
  // This process is still running, so a wait of 0 ms must report a timeout at once.
  EXPECT_EQ(wait_for_process(*self, 0), WaitResult::Timeout);
  EXPECT_EQ(wait_for_process(*self, 20), WaitResult::Timeout);
  EXPECT_TRUE(close_process_handle(*self));
  // Once closed, the handle is refused by a second close, and a wait on it fails instead of timing
  // out.
  EXPECT_FALSE(close_process_handle(*self));
  EXPECT_EQ(wait_for_process(*self, 0), WaitResult::Failed);

  for (std::uint32_t pid : {0u, 0x7FFFFFF0u}) {
    auto unknown = open_process_for_wait(pid);
    ASSERT_FALSE(unknown) << pid;
    EXPECT_EQ(unknown.error(), kErrorInvalidParameter) << pid;
  }
}

}  // namespace
}  // namespace vexlo
