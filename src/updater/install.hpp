#pragma once
// Installation of a verified package: re-check, notes flush, target folder, silent installer start,
// the pending-update record and the program's end.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace vexlo {

enum class RegistryHive { CurrentUser, LocalMachine };

// Where the existing installations are looked up: by default the registry and the earlier-edition
// finder; tests put their own in (an empty member means the default).
struct InstallTargetSources {
  std::function<std::optional<std::string>(RegistryHive, const std::string& key, const std::string& value)> read_registry;
  std::function<std::vector<std::string>()> legacy_install_locations;  // in the finder's order
};
void set_install_target_sources(InstallTargetSources sources);

// Blocking; on success the program ends with exit code 0.
void install_downloaded_update(const fw::AppHandle& app);
// An unnamed thread that waits 2 s and then installs.
void start_install_thread(const fw::AppHandle& app);
// "pending-update-install.json" in the data folder; failures are ignored.
void write_pending_update_install(const fw::AppHandle& app, const std::string& version);

// The folders tried in order (current installation first, then earlier editions' folders).
std::vector<std::string> collect_install_targets();
// The first target that is a writable directory (each tested once, ignoring letter case).
std::optional<std::string> choose_install_folder(const std::vector<std::string>& targets);
// The installer's command line after its path, as raw text: "/S /VX_RESTART" and, with a folder,
// " /D=<folder>" last. The installer reads the rest of its command line after "/D=" as the folder,
// blanks included, so the folder is neither quoted nor escaped.
std::string installer_arguments(const std::optional<std::string>& folder);

}  // namespace vexlo
