/*
 * Checks how the program gets itself started at sign-in and with administrator rights, against a
 * simulated machine. The tests set the user's rights through sim::set_token_state, call the code
 * and then look at the registry, the task files, the log or the started commands. The central call
 * is sync_autostart, which keeps either a Run value or a highest-level scheduled task. Order
 * matters within a test, because each sync works on what the earlier steps left in the registry
 * and the task folder. The last tests call the text helpers directly, without the simulated
 * machine.
 */
#include "desktop/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/desktop_fixture.hpp"
#include "desktop/elevation.hpp"
#include "desktop/process_paths.hpp"
#include "desktop/registry.hpp"
#include "legacy/legacy_test_support.hpp"
#include "platform/process.hpp"
#include "platform/sim/token_sim.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using test::SimMachineTest;

// Gives the low byte first, as the registry stores text: 'a' becomes 61 00. No terminating NUL is
// added, which the test of a value stored without one relies on.
std::vector<std::uint8_t> utf16_bytes(const std::u16string& units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

using RegistryTest = SimMachineTest;

TEST_F(RegistryTest, TextValuesRoundTripWithTypesAndTheReadBufferLimit) {
  const std::string key = "Software\\Vexlo\\Test";
  struct Case {
    std::string data;
    bool readable;
  };
  // The last case has 255 + 2 + 255 = 512 units but only 511 characters, so a limit that counted
  // characters would wrongly let it through.
  const Case cases[] = {
      {"", true},                                     // an empty value is present
      {"C:\\程序\\Vexlo.exe --hidden", true},
      {std::string(511, 'a'), true},                  // 511 units + NUL fill the 1,024-byte buffer
      {std::string(512, 'a'), false},                 // one more does not fit: absent
      {std::string(255, 'a') + "😀" + std::string(255, 'b'), false},  // a surrogate pair counts two units
  };
  for (const auto& c : cases) {
    // Writing succeeds for the long texts too; the limit applies to reading alone. The same value
    // name is reused, so each case also overwrites the one before.
    ASSERT_TRUE(reg_write_string(Hive::CurrentUser, key, "v", c.data));
    auto read = reg_read_string(Hive::CurrentUser, key, "v");
    EXPECT_EQ(read.has_value(), c.readable) << c.data.size();
    if (c.readable) {
      EXPECT_EQ(*read, c.data);
    }
  }
  // Names and keys match ignoring case; other value types read as absent.
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, key, "Name", "x"));
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, "software\\VEXLO\\test", "NAME"), "x");
  ASSERT_EQ(platform::reg_set_value(Hive::CurrentUser, key, "dword", platform::RegType::Dword, {1, 0, 0, 0}), 0U);
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, key, "dword"));
  // REG_SZ stored without its NUL still reads whole; an unpaired surrogate becomes U+FFFD.
  ASSERT_EQ(platform::reg_set_value(Hive::CurrentUser, key, "raw", platform::RegType::Sz, utf16_bytes(u"ab\xD800")), 0U);
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, key, "raw"), "ab\xEF\xBF\xBD");
  // Deleting: a missing value or key counts as done.
  EXPECT_TRUE(reg_write_string(Hive::CurrentUser, key, "Name", std::nullopt));
  // Passing nullopt removed the value. That differs from writing an empty string, which leaves a
  // value that is present and readable, as the first table case shows.
  EXPECT_FALSE(reg_read_string(Hive::CurrentUser, key, "Name"));
  EXPECT_TRUE(reg_write_string(Hive::CurrentUser, key, "Name", std::nullopt));
  EXPECT_TRUE(reg_write_string(Hive::CurrentUser, "Software\\Missing", "x", std::nullopt));
}

TEST_F(RegistryTest, ValuesPersistUnderTheMachineRootAndMachineWideKeysNeedElevation) {
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kRunKey, "Vexlo", "kept"));
  {
    // Under another root the value must be absent, which shows that the state belongs to the
    // folder and not to the process. Locals are destroyed in reverse order, so the environment is
    // put back before the folder goes.
    testing_support::TempFolder other;
    testing_support::ScopedEnv env;
    env.set("VEXLO_SIM_ROOT", other.path().string());
    EXPECT_FALSE(reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"));
  }
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"), "kept");
  EXPECT_TRUE(fs::exists(machine() / "registry.json"));

  // The token starts out not elevated, so the machine-wide write is refused. Deleting needs
  // elevation as well, while reading works without it.
  EXPECT_FALSE(reg_write_string(Hive::LocalMachine, kRunKey, "Vexlo", "x"));
  sim::set_token_state({.elevated = true});
  EXPECT_TRUE(reg_write_string(Hive::LocalMachine, kRunKey, "Vexlo", "x"));
  sim::set_token_state({});
  EXPECT_FALSE(reg_write_string(Hive::LocalMachine, kRunKey, "Vexlo", std::nullopt));
  EXPECT_EQ(reg_read_string(Hive::LocalMachine, kRunKey, "Vexlo"), "x");
}

using ElevationTest = SimMachineTest;

TEST_F(ElevationTest, RunAsAdminTokensAreAddedAndRemovedKeepingOthers) {
  struct Case {
    std::optional<std::string> before;
    bool enable;
    std::optional<std::string> after;
  };
  // Tokens are matched ignoring case and written back in capitals, with single blanks between
  // them. The leading ~ is added only when there was no value before, and a value left with
  // nothing but ~ becomes nullopt, so that the registry value is deleted instead of kept empty.
  const Case cases[] = {
      {std::nullopt, true, "~ RUNASADMIN"},
      {"~ RUNASADMIN", false, std::nullopt},
      {"~ HIGHDPIAWARE", true, "~ HIGHDPIAWARE RUNASADMIN"},
      {"~ HIGHDPIAWARE RUNASADMIN", false, "~ HIGHDPIAWARE"},
      {"HIGHDPIAWARE", true, "HIGHDPIAWARE RUNASADMIN"},
      {"~ runasadmin", true, "~ RUNASADMIN"},
      {"~ RunAsAdmin", false, std::nullopt},
      {"  ~   HIGHDPIAWARE  ", false, "~ HIGHDPIAWARE"},
  };
  for (const auto& c : cases) EXPECT_EQ(runas_layer_value(c.before, c.enable), c.after) << c.before.value_or("none");

  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kLayersKey, *exe, "~ HIGHDPIAWARE"));
  // Setting the flag twice must not append the token a second time.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(set_runas_admin_layer(true));
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, kLayersKey, *exe), "~ HIGHDPIAWARE RUNASADMIN");
  ASSERT_TRUE(set_runas_admin_layer(false));
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, kLayersKey, *exe), "~ HIGHDPIAWARE");
}

TEST_F(ElevationTest, AdministratorsAreRecognisedElevatedOrNot) {
  struct Case {
    bool admin, elevated;
  };
  // Administrator and elevated are separate answers: the middle case is a member of the group
  // whose process runs without the rights, and it must still count as an administrator.
  for (Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    sim::set_token_state({.elevated = c.elevated, .admin = c.admin});
    EXPECT_EQ(is_user_admin(), c.admin);
    EXPECT_EQ(is_process_elevated(), c.elevated);
  }
  auto started = started_command_lines();
  ASSERT_FALSE(started.empty());
  // The group membership comes from whoami, started by its full path in the system folder, so a
  // program of the same name elsewhere is not picked up.
  EXPECT_EQ(started.back(), (machine() / "Windows" / "System32" / "whoami.exe").string() + " /groups");
  // A token that cannot be read counts as not elevated.
  sim::set_token_state({.token_fails = true});
  EXPECT_FALSE(is_process_elevated());
}

// Gives sync_autostart a program path of its own and the command line expected for it, with
// readers for the places where the result shows: the Run value, the program's own key and the task
// folder. The readers return nullopt for an absent value.
class AutostartTest : public SimMachineTest {
 protected:
  void SetUp() override {
    SimMachineTest::SetUp();
    // An executable path with a blank and a quote-free shape that needs quoting on the command line.
    exe_ = root_.path() / "Program Files" / "Vexlo" / "Vexlo.exe";
    testing_support::write_file_text(exe_, "");
    // With this variable set, the autostart entry names exe_ and not the running test program.
    env_.set("PORTABLE_EXECUTABLE_FILE", exe_.string());
    // The quotes enclose the path alone; with --hidden inside them, the switch would become part
    // of the file name.
    command_ = "\"" + exe_.string() + "\" --hidden";
  }
  std::optional<std::string> run_value() { return reg_read_string(Hive::CurrentUser, kRunKey, "Vexlo"); }
  std::optional<std::string> stored(const char* name) { return reg_read_string(Hive::CurrentUser, kVexloKey, name); }
  fs::path task_file(const std::string& name) { return machine() / "Windows" / "System32" / "Tasks" / name; }
  // A task file in the shape schtasks /Query /XML gives (UTF-16LE with a byte-order mark).
  void plant_task(const std::string& name, const std::string& user) {
    // The blanks around the user are deliberate: the comparison with the current user has to
    // ignore them.
    std::string xml = "<Task><Principals><Principal><UserId> " + user + " </UserId></Principal></Principals></Task>";
    std::string bytes = "\xFF\xFE";
    // A zero byte after each character gives UTF-16LE as long as the text is ASCII. The braces
    // matter: they make a string of these two characters, while parentheses would take c as a
    // repeat count.
    for (char c : xml) bytes += std::string{c, '\0'};
    testing_support::write_file_text(task_file(name), bytes);
  }

  fs::path exe_;
  std::string command_;
  // The name ends in the simulated user's SID, so tasks of different users do not collide.
  const std::string task_ = "Vexlo-Elevated-S-1-5-21-1000-1000-1000-1001";
};

TEST_F(AutostartTest, RunValueFollowsTheSettingWithoutNeedlessWrites) {
  ASSERT_TRUE(sync_autostart(true, false));
  EXPECT_EQ(run_value(), command_);
  // The task name is stored even though no task is made; the command is stored only along with a
  // real task.
  EXPECT_EQ(stored("ElevatedTaskName"), task_);
  EXPECT_FALSE(stored("ElevatedTaskCommand"));
  // Looks at the simulated registry directly, so a mistake shared by reg_write_string and
  // reg_read_string would still show.
  EXPECT_EQ(sim::machine_state()["registry"][std::string("HKCU\\") + kRunKey]["Vexlo"], command_);

  // Already equal: the state stays as it was.
  auto text_before = testing_support::read_file_text(machine() / "registry.json");
  ASSERT_TRUE(sync_autostart(true, false));
  EXPECT_EQ(testing_support::read_file_text(machine() / "registry.json"), text_before);

  // The comparison is exact: a value differing in case is rewritten.
  std::string upper = command_;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes of a non-ASCII path can be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(reg_write_string(Hive::CurrentUser, kRunKey, "Vexlo", upper));
  ASSERT_TRUE(sync_autostart(true, false));
  EXPECT_EQ(run_value(), command_);

  ASSERT_TRUE(sync_autostart(false, false));
  EXPECT_FALSE(run_value());
  std::string log = log_text();
  // The log lines are compared word for word, so a change to their text has to be made here too.
  EXPECT_NE(log.find("[autostart] 已同步：enabled=true admin=false target=Some(\"" + exe_.string() + "\")"), std::string::npos);
  EXPECT_NE(log.find("[autostart] 已同步：enabled=false admin=false"), std::string::npos);
}

TEST_F(AutostartTest, ElevatedTaskReplacesTheRunValueAndIsRemovedAgain) {
  // Puts a Run value in place first, so that the refused switch to a task has something it could
  // wrongly remove.
  ASSERT_TRUE(sync_autostart(true, false));
  // Not elevated: creating a highest-level task is refused; nothing else changes.
  EXPECT_FALSE(sync_autostart(true, true));
  EXPECT_EQ(run_value(), command_);
  EXPECT_FALSE(fs::exists(task_file(task_)));
  EXPECT_NE(log_text().find("[autostart] 同步失败：enabled=true admin=true"), std::string::npos);

  sim::set_token_state({.elevated = true, .admin = true});
  ASSERT_TRUE(sync_autostart(true, true));
  EXPECT_TRUE(fs::exists(task_file(task_)));
  // Only one of the two ways may remain; with both, the program would be started twice at sign-in.
  EXPECT_FALSE(run_value());
  EXPECT_EQ(stored("ElevatedTaskName"), task_);
  EXPECT_EQ(stored("ElevatedTaskCommand"), command_);
  // The task is made from its definition: the one the scheduler now holds, with the battery and time limits off.
  EXPECT_EQ(decode_tool_output(testing_support::read_file_text(task_file(task_))),
            elevated_task_xml("S-1-5-21-1000-1000-1000-1001", exe_.string()));

  ASSERT_TRUE(sync_autostart(false, true));
  EXPECT_FALSE(fs::exists(task_file(task_)));
  EXPECT_FALSE(run_value());
  // Turning autostart off removes the task and its stored command but keeps the name, which marks
  // the search for earlier tasks as done.
  EXPECT_EQ(stored("ElevatedTaskName"), task_);
  EXPECT_FALSE(stored("ElevatedTaskCommand"));
}

TEST_F(AutostartTest, EarlierTasksOfThisUserAreRemovedOnceOthersStay) {
  // The SID is in lower case here and the task must still be recognised as this user's. The next
  // two tasks have earlier names as well but belong to other users, so they have to stay.
  plant_task("Vexlo-Elevated-Autostart", "s-1-5-21-1000-1000-1000-1001");
  plant_task("Morlind-Elevated-Autostart", "S-1-5-21-9-9-9-500");
  plant_task("Vexlo", "DOMAIN\\user");  // a user named by account, not SID: another account's
  ASSERT_TRUE(sync_autostart(false, false));
  EXPECT_FALSE(fs::exists(task_file("Vexlo-Elevated-Autostart")));
  EXPECT_TRUE(fs::exists(task_file("Morlind-Elevated-Autostart")));
  EXPECT_TRUE(fs::exists(task_file("Vexlo")));
  // Once the current name is stored, earlier names are not looked at again.
  plant_task("Vexlo-Elevated-Autostart", "S-1-5-21-1000-1000-1000-1001");
  ASSERT_TRUE(sync_autostart(false, false));
  EXPECT_TRUE(fs::exists(task_file("Vexlo-Elevated-Autostart")));
}

TEST_F(ElevationTest, RelaunchAsAdminSetsTheFlagAndAsksTheShellToElevate) {
  // Built before any state is set, because its constructor resets the simulated machine.
  test::DesktopApp app;
  auto exe = current_exe_path();
  ASSERT_TRUE(exe);
  sim::set_token_state({.uac_accepts = false});
  auto declined = relaunch_as_admin(app.handle());
  // An assertion, not an expectation: error() may be called only when there is no value.
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "已取消管理员授权（UAC），设置未生效");
  EXPECT_EQ(reg_read_string(Hive::CurrentUser, kLayersKey, *exe), "~ RUNASADMIN");  // stays after a refusal
  auto shell = sim::machine_state()["shell"];
  ASSERT_EQ(shell.size(), 1U);
  EXPECT_EQ(shell[0]["verb"], "runas");
  EXPECT_EQ(shell[0]["file"], *exe);
  // The new process is handed the id of this one, which is still running when the shell is asked.
  EXPECT_EQ(shell[0]["params"], "--wait-for-process=" + std::to_string(platform::current_process_id()));

  sim::set_token_state({.uac_accepts = true});
  EXPECT_TRUE(relaunch_as_admin(app.handle()).has_value());
}

// The definition in the scheduler's schema: the trigger, user, run level and action schtasks' switches
// gave, and the three limits its defaults set turned off; the program's path as the text of one element.
TEST(AutostartHelpers, ElevatedTaskDefinition) {
  const std::string sid = "S-1-5-21-1000-1000-1000-1001";
  // The second path holds the five characters that XML escapes, so each replacement is checked,
  // and so is that an ampersand is not escaped twice.
  struct Case {
    std::string exe;
    std::string command_element;
  } cases[] = {
      {"C:\\Program Files\\Vexlo\\Vexlo.exe", "<Command>C:\\Program Files\\Vexlo\\Vexlo.exe</Command>"},
      {"C:\\Tools & Co\\<x>\\\"q\" 'a'\\Vexlo.exe",
       "<Command>C:\\Tools &amp; Co\\&lt;x&gt;\\&quot;q&quot; &apos;a&apos;\\Vexlo.exe</Command>"},
      {"D:\\剪贴板\\Vexlo.exe", "<Command>D:\\剪贴板\\Vexlo.exe</Command>"},
  };
  // These fragments do not depend on the path. The first spans several lines, so its line breaks
  // and indentation are checked too. PT0S is a duration of zero, which the scheduler takes as no
  // time limit.
  const char* always[] = {
      "<LogonTrigger>\n      <Enabled>true</Enabled>\n    </LogonTrigger>",
      "<UserId>S-1-5-21-1000-1000-1000-1001</UserId>",
      "<LogonType>InteractiveToken</LogonType>",
      "<RunLevel>HighestAvailable</RunLevel>",
      "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
      "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
      "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
      "<Priority>4</Priority>",  // an interactive program's (the scheduler's default 7 is below normal)
      "<Arguments>--hidden</Arguments>",
  };
  for (const Case& c : cases) {
    std::string xml = elevated_task_xml(sid, c.exe);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" ", 0), 0u) << xml;
    EXPECT_NE(xml.find(c.command_element), std::string::npos) << xml;
    for (const char* part : always) EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
}

TEST(AutostartHelpers, ToolOutputAndSidTexts) {
  std::string xml = "<UserId>S-1-5-18</UserId>";
  std::string utf16;
  for (char c : xml) utf16 += std::string{c, '\0'};
  // The same text with a byte-order mark, without one, as single bytes, and with an odd byte at
  // the end, which is dropped because it is only half a unit.
  for (const std::string& bytes : {std::string("\xFF\xFE") + utf16, utf16, xml, utf16 + "\x01"})
    EXPECT_EQ(decode_tool_output(bytes), xml);
  // The literal is split because the b would otherwise be read as a further digit of the hex
  // escape.
  EXPECT_EQ(decode_tool_output("a\xFF" "b"), "a\xEF\xBF\xBD" "b");

  // Revision 1, two sub-authorities, a six-byte authority of 5 with the high byte first, then
  // 32-bit numbers with the low byte first: 32, and 0x0220 = 544.
  std::vector<std::uint8_t> sid{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  EXPECT_EQ(format_sid(sid), "S-1-5-32-544");
  sid[0] = 2;
  EXPECT_FALSE(format_sid(sid));
  // The revision is made valid again so that only the count is wrong: three sub-authorities need 8
  // + 3 × 4 = 20 bytes, and there are 16.
  sid[0] = 1;
  sid[1] = 3;  // claims more sub-authorities than it holds
  EXPECT_FALSE(format_sid(sid));
}

}  // namespace
}  // namespace vexlo
