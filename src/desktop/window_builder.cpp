/*
 * Turns a row of the window table into a framework configuration and detects virtual machines from
 * firmware strings. Callers pass the result of is_virtual_machine into window_config, which picks
 * a transparent or an opaque background from it. Nothing is cached here, so each check reads the
 * registry again.
 */
#include "desktop/window_builder.hpp"

#include "desktop/registry.hpp"

namespace vexlo {
namespace {

// Changes only the bytes A to Z, so multi-byte UTF-8 text passes through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One firmware string under HKLM\HARDWARE\DESCRIPTION\System\BIOS; a missing value is empty.
std::string bios_value(std::string_view name) {
  return reg_read_string(Hive::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\BIOS", std::string(name)).value_or("");
}

}  // namespace

fw::WindowConfig new_window_builder(std::string_view label, std::string_view url) {
  fw::WindowConfig config;
  config.label = std::string(label);
  config.url = std::string(url);
  return config;
}

fw::WindowConfig window_config(const WindowSpec& layout, bool vm, std::optional<fw::LogicalSize> size) {
  auto config = new_window_builder(layout.label, layout.url);
  config.title = std::string(layout.title);
  config.size = size.value_or(fw::LogicalSize{layout.width, layout.height});
  config.min_size = fw::LogicalSize{layout.min_width, layout.min_height};
  config.resizable = true;
  // Built hidden so that the caller can place the window before showing it.
  config.visible = false;
  config.decorations = false;
  config.always_on_bottom = false;
  config.always_on_top = layout.always_on_top;
  config.focused = layout.takes_focus;
  config.skip_taskbar = !layout.taskbar;
  config.transparent = !vm;
  // The alpha must agree with `transparent` above: 0 lets the page draw on a clear window, 255
  // gives a solid one.
  config.background_color = fw::Rgba{22, 22, 26, static_cast<std::uint8_t>(vm ? 255 : 0)};
  if (layout.label == "main") config.shadow = false;
  return config;
}

bool is_virtual_machine_from(std::string_view manufacturer, std::string_view product, std::string_view bios_version) {
  auto m = ascii_lower(manufacturer), p = ascii_lower(product), b = ascii_lower(bios_version);
  auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
  // The manufacturer alone is not enough, because physical machines carry it too. "Microsoft
  // Corporation" with "Virtual Machine" matches after lowering. Three empty strings match nothing
  // and give false.
  if (has(m, "microsoft") && has(p, "virtual machine")) return true;
  return has(b, "hyper-v") || has(m, "vmware") || has(p, "vmware") || has(m, "innotek") || has(p, "virtualbox") ||
         has(p, "qemu") || has(m, "qemu") || has(p, "kvm") || has(p, "bochs") || has(p, "parallels");
}

bool is_virtual_machine() {
  return is_virtual_machine_from(bios_value("SystemManufacturer"), bios_value("SystemProductName"),
                                 bios_value("SystemBiosVersion"));
}

}  // namespace vexlo
