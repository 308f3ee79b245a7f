/*
 * Checks how texts read from the machine become a device serial and an environment report. SMBIOS
 * bytes are parsed into facts, the facts are joined into one text, and a digest of a label plus
 * that text gives the serial. The simulated machine is shared by the whole process, so the tests
 * that change it call reset_machine_info afterwards. The environment tests pass their values in
 * directly and need no simulated machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "diagnostics/environment.hpp"
#include "diagnostics/serial.hpp"
#include "platform/sim/machine_info_sim.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

TEST(SmbiosStrings, PlaceholdersAndOutOfRangeNumbersAreEmpty) {
  // String numbers count from one: 1 picks "  ACME  " and trims it, while 0 and 5 fall outside the
  // four entries. Entries 2 to 4 are filler texts, recognised despite outer spaces.
  std::vector<std::string> strings = {"  ACME  ", " TO BE FILLED BY O.E.M. ", "Default String", "000000000"};
  EXPECT_EQ(clean_smbios_string(strings, 1), "ACME");
  for (std::uint8_t n : {0, 2, 3, 4, 5}) EXPECT_EQ(clean_smbios_string(strings, n), "") << int(n);
}

TEST(SmbiosTable, ReadsBoardAndSystemAndSkipsShortStructures) {
  auto table = sim::smbios_table({"System manufacturer", "System Product Name", "System Serial Number"},
                                 {"ACME", "Board X", "default string"});
  auto facts = parse_smbios_table(table);
  EXPECT_EQ(facts.board_manufacturer, "ACME");
  EXPECT_EQ(facts.board_product, "Board X");
  EXPECT_EQ(facts.board_serial, "");
  EXPECT_EQ(facts.system_manufacturer + facts.system_product + facts.system_serial, "");
  // The board serial was a filler text in lower case and is dropped, so the board's maker and
  // product identify it instead. The empty second argument adds no part.
  EXPECT_EQ(serial_material(facts, "", "cpu · 8 线程"), "hw:board:ACME/Board X|cpu:cpu · 8 线程");

  // Formatted length 7: nothing taken even for type 1.
  std::vector<std::uint8_t> short_table(8, 0);
  // After the 8 leading bytes comes a type 1 structure whose string number 1 would give "Sys" if
  // its length were ignored. Type 127 ends the table.
  short_table.insert(short_table.end(), {1, 7, 0, 0, 1, 1, 0, 'S', 'y', 's', 0, 0, 127, 4, 0, 0, 0, 0});
  EXPECT_EQ(parse_smbios_table(short_table).system_manufacturer, "");
  // Only 3 bytes follow the leading 8, fewer than the 4 of a structure header.
  EXPECT_EQ(parse_smbios_table(std::vector<std::uint8_t>(11, 0)).board_product, "");
}

TEST(PhysicalMac, PrefersTheBoundTransport) {
  EXPECT_EQ(pick_physical_mac("\"N/A\",\"Disconnected\"\r\n\"00-1a-2b-3c-4d-5e\",\"\\Device\\Tcpip_{X}\"\r\n"),
            "00-1A-2B-3C-4D-5E");
  // Neither row names a Tcpip transport, so the first usable address wins, with colons turned into
  // dashes.
  EXPECT_EQ(pick_physical_mac("\"aa:bb:cc:dd:ee:ff\",\"Media disconnected\"\n\"11-22-33-44-55-66\",\"x\"\n"),
            "AA-BB-CC-DD-EE-FF");
  EXPECT_EQ(pick_physical_mac(""), "");
}

TEST(SerialNumber, ShapeAndStabilityWithinTheProcess) {
  sim::reset_machine_info();
  std::string first = get_device_serial();
  EXPECT_TRUE(std::regex_match(first, std::regex("VX(-[0-9A-F]{4}){4}"))) << first;
  sim::set_getmac_output("\"99-99-99-99-99-99\",\"\\Device\\Tcpip_{Y}\"\n");
  // get_device_serial keeps its first answer for the process, even though the adapter has changed.
  EXPECT_EQ(get_device_serial(), first);
  // A fresh computation sees the new adapter; the same hardware always gives the same number.
  std::string changed = compute_device_serial();
  EXPECT_NE(changed, first);
  EXPECT_EQ(compute_device_serial(), changed);
  sim::reset_machine_info();
  EXPECT_EQ(compute_device_serial(), first);
  // The digest is over the label followed by the material.
  std::string digest = sha256_hex("Mulgo-Device-Tag7hw:cpu:x");
  std::string head = digest.substr(0, 4);
  for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Position 3 skips "VX-", so this compares the first group with the digest's first four digits
  // in upper case.
  EXPECT_EQ(serial_from_material("hw:cpu:x").substr(3, 4), head);
}

TEST(MachineTexts, ComputerNameAndCpuFallbacks) {
  ::setenv("COMPUTERNAME", "   ", 1);
  EXPECT_EQ(read_computer_name(), "未知");
  ::setenv("COMPUTERNAME", " DESK ", 1);
  // Blanks alone count as no name, but a real name keeps its outer spaces.
  EXPECT_EQ(read_computer_name(), " DESK ");
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("PROCESSOR_IDENTIFIER");
  sim::set_processor_count(8);
  EXPECT_EQ(read_cpu_text(), "未知 · 8 线程");
  sim::reset_machine_info();
}

TEST(EnvironmentTexts, OsNameMemoryAndDisplay) {
  EXPECT_EQ(os_name_text("Windows 10 Pro", "23H2", "22631"), "Windows 11 Pro 23H2");
  EXPECT_EQ(os_version_text("22631"), "windows 10.0.22631");
  EXPECT_EQ(os_name_text("Windows 10 Pro", "", "19045"), "Windows 10 Pro");
  EXPECT_EQ(os_name_text("Windows 10 Pro", "", "-22631"), "Windows 10 Pro");
  EXPECT_EQ(os_name_text("Windows 10 Pro", "", "+22631"), "Windows 11 Pro");
  // The build number is too large for 32 bits and changes nothing, while 22631 turns 10 into 11.
  EXPECT_EQ(os_name_text("Windows 10 Pro", "", "99999999999"), "Windows 10 Pro");
  // 17045016576 / 2^30 is about 15.87, rounded to one decimal.
  EXPECT_EQ(memory_gb(17'045'016'576ULL), 15.9);
  EXPECT_EQ(memory_gb(std::nullopt), 0);
  // The scale is relative to 96 dpi: 144 / 96 gives 150%.
  EXPECT_EQ(display_text(1, 1920, 1080, 144), "1920×1080 @150%");
  EXPECT_EQ(display_text(2, 2560, 1440, 96), "2 台 · 主屏 2560×1440 @100%");
}

TEST(EnvironmentAutostart, ModeAndHealthTable) {
  const std::string program = "C:\\Apps\\Vexlo.exe";
  const std::string run = "\"" + program + "\" --hidden";
  struct Case {
    AutoStartFacts facts;
    std::string mode;
    bool healthy;
  };
  // The first flag off means disabled; otherwise the second chooses the task over the run key. A
  // run entry left behind makes the disabled and task modes unhealthy, and the run-key mode needs
  // an entry that starts this program and a false last value.
  std::vector<Case> cases = {
      {{true, false, run, program, false}, "run-key", true},
      {{true, false, "\"D:\\other.exe\" --hidden", program, false}, "run-key", false},
      {{true, false, run, program, true}, "run-key", false},
      {{true, true, std::nullopt, program, true}, "scheduled-task", true},
      {{true, true, run, program, true}, "scheduled-task", false},
      {{false, false, run, program, std::nullopt}, "disabled", false},
      {{false, true, std::nullopt, program, std::nullopt}, "disabled", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto status = autostart_status(cases[i].facts);
    EXPECT_EQ(status["mode"], cases[i].mode) << i;
    EXPECT_EQ(status["healthy"], cases[i].healthy) << i;
    EXPECT_EQ(status["runEntry"], cases[i].facts.run_value.has_value()) << i;
  }
  auto unknown = autostart_status({true, false, std::nullopt, std::nullopt, std::nullopt});
  // A last value that is not known is reported as null, not as false.
  EXPECT_TRUE(unknown["task"].is_null());
  EXPECT_EQ(unknown["target"], "");
}

}  // namespace
}  // namespace vexlo
