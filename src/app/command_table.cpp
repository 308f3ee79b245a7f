/*
 * Ties command names to their argument specs and to the functions that run them. Two hand-written
 * lists feed it: kCommandSpecs says what may be called and with which arguments, kBodies says what
 * runs and how. build_table joins them by name during compilation, sorts the result into kTable,
 * and stops the build on an unknown name, a null body or a double binding. At run time
 * find_command does a binary search in kTable, while the spec lookups read kCommandSpecs directly
 * and so do not depend on a body being bound.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <initializer_list>

#include "app/app_commands.hpp"
#include "app/settings_commands.hpp"
#include "clipboard/drag_paste.hpp"
#include "clipboard/favorite_commands.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/paste_commands.hpp"
#include "clipboard/reveal_commands.hpp"
#include "desktop/window_commands.hpp"
#include "diagnostics/data_usage.hpp"
#include "diagnostics/error_report.hpp"
#include "diagnostics/report.hpp"
#include "diagnostics/storage_cleanup.hpp"
#include "media/preview_files.hpp"
#include "media/preview_window.hpp"
#include "notes/flush_commands.hpp"
#include "notes/markdown_export.hpp"
#include "notes/note_commands.hpp"
#include "notes/note_images.hpp"
#include "notes/snippet_commands.hpp"
#include "updater/commands.hpp"
#include "vault/vault_commands.hpp"

namespace vexlo {

namespace {

using K = ArgKind;

// The last field is the optional flag. With false, a call that lacks the key is rejected, and a
// null is passed on to the decoder of that kind.
constexpr ArgSpec req(std::string_view key, ArgKind kind) { return {key, kind, false}; }
// With true, a missing key and a null are treated alike: decoding skips the argument and leaves
// its slot unset.
constexpr ArgSpec opt(std::string_view key, ArgKind kind) { return {key, kind, true}; }

// Copies the argument list into the fixed storage of the spec, so that the whole list can be a
// compile-time constant.
constexpr CommandSpec cmd(std::string_view name, std::initializer_list<ArgSpec> args = {}) {
  // kCommandSpecs is evaluated by the compiler, where reaching a throw is an error. A command with
  // too many arguments therefore stops the build, and the text names the limit to raise.
  if (args.size() > kMaxCommandArgs) throw "raise kMaxCommandArgs";
  CommandSpec signature{name};
  // The written order becomes the slot order, and decoding stores each value under the same index.
  // For notes_flushed, requestId goes to slot 0, success to slot 1, and arg_count ends at 2.
  for (const ArgSpec& arg : args) signature.arg_storage[signature.arg_count++] = arg;
  return signature;
}

// Every command of the UI, with its argument keys in decoding order. A key's kind and whether it may
// be missing are part of the UI contract: change them only together with the UI's facade.
constexpr CommandSpec kCommandSpecs[] = {
    cmd("get_clipboard_history", {opt("options", K::HistoryOptions)}),
    cmd("delete_clipboard_item", {req("id", K::I64)}),
    cmd("clear_clipboard_history"),
    cmd("clear_password_entries"),
    cmd("cleanup_expired_history"),
    cmd("clear_all_data"),
    cmd("begin_drag_paste", {req("item", K::DragPasteItem)}),
    cmd("navigate_applied", {req("tab", K::Text)}),
    cmd("open_notes_window"),
    cmd("close_notes_window"),
    cmd("open_passwords_window"),
    cmd("close_passwords_window"),
    cmd("is_notes_window_open"),
    cmd("notes_flushed", {req("requestId", K::U64), req("success", K::Bool)}),
    cmd("notes_flushed_for_close", {req("requestId", K::U64), req("success", K::Bool)}),
    cmd("toggle_pin_item", {req("id", K::I64)}),
    cmd("toggle_favorite_item", {req("id", K::I64)}),
    cmd("get_favorite_groups"),
    cmd("save_favorite_group", {req("input", K::SaveFavoriteGroupInput)}),
    cmd("delete_favorite_group", {req("id", K::I64)}),
    cmd("set_favorite_category", {req("recordId", K::I64), opt("groupId", K::I64)}),
    cmd("get_settings"),
    cmd("save_settings", {req("settings", K::Any)}),
    cmd("paste_item", {req("content", K::Text), opt("contentType", K::Text), opt("recordId", K::I64)}),
    cmd("copy_item", {req("content", K::Text), opt("contentType", K::Text), opt("recordId", K::I64)}),
    cmd("request_window_focus"),
    cmd("open_external_link", {req("url", K::Text)}),
    cmd("check_for_updates", {opt("manual", K::Bool)}),
    cmd("get_next_update_check_at"),
    cmd("download_update"),
    cmd("install_update"),
    cmd("skip_update_version", {req("version", K::Text)}),
    cmd("update_dialog_ready"),
    cmd("get_app_version"),
    cmd("is_portable_build"),
    cmd("quit_app"),
    cmd("get_pin_mode"),
    cmd("set_pin_mode", {req("enabled", K::Bool)}),
    cmd("get_snippet_groups"),
    cmd("save_snippet_group", {req("input", K::SnippetGroupInput)}),
    cmd("delete_snippet_group", {req("id", K::I64)}),
    cmd("get_snippets"),
    cmd("save_snippet", {req("input", K::SnippetInput)}),
    cmd("delete_snippet", {req("id", K::I64)}),
    cmd("get_note_folders"),
    cmd("save_note_folder", {req("input", K::NoteFolderInput)}),
    cmd("delete_note_folder", {req("id", K::I64)}),
    cmd("get_notes"),
    cmd("save_note", {req("input", K::NoteInput)}),
    cmd("delete_note", {req("id", K::I64)}),
    cmd("export_note_as_markdown", {req("id", K::I64)}),
    cmd("save_note_image", {req("input", K::NoteImageInput)}),
    cmd("get_password_entries", {opt("category", K::Text), opt("search", K::Text)}),
    cmd("get_recent_password_entries", {opt("limit", K::I64)}),
    cmd("get_password_entry", {req("id", K::I64)}),
    cmd("save_password_entry", {req("input", K::PasswordEntryInput)}),
    cmd("delete_password_entry", {req("id", K::I64)}),
    cmd("copy_password_entry", {req("id", K::I64)}),
    cmd("copy_password_field", {req("id", K::I64), req("field", K::Text)}),
    cmd("paste_password_entry", {req("id", K::I64)}),
    cmd("get_data_usage"),
    cmd("get_clipboard_overview"),
    cmd("get_diagnostics"),
    cmd("diagnose_logs"),
    cmd("get_diagnostic_report"),
    cmd("get_serial_number"),
    cmd("submit_error_report", {opt("note", K::Text)}),
    cmd("restart_panel_window"),
    cmd("close_diagnostics_window"),
    cmd("open_diagnostics_window"),
    cmd("reset_all_settings"),
    cmd("restart_app"),
    cmd("reset_panel_position"),
    cmd("open_preview", {req("recordId", K::I64)}),
    cmd("open_snippet_preview", {req("snippetId", K::I64)}),
    cmd("close_preview"),
    cmd("get_preview_state"),
    cmd("set_preview_always_on_top", {req("enabled", K::Bool)}),
    cmd("open_preview_file", {req("filePath", K::Text)}),
    cmd("read_preview_text", {req("filePath", K::Text)}),
    cmd("save_json_file", {req("content", K::Text), opt("suggestedName", K::Text)}),
    cmd("open_data_dir"),
    cmd("open_logs_dir"),
    cmd("clear_log_files"),
    cmd("read_image_thumbnail", {req("recordId", K::I64), req("filePath", K::Text)}),
    cmd("reveal_in_explorer", {req("recordId", K::I64), req("paths", K::TextList)}),
    cmd("cleanup_cache"),
};

// One row of kBodies, used only as input to build_table. It names its command as text, which
// build_table replaces with a pointer to the spec. The rows are filled by position, so the order
// of these fields must stay in step with them, and a new field belongs at the end with a default.
struct CommandBinding {
  std::string_view name;
  CommandBody body;
  // Decides which queue the dispatcher uses: Async goes to app.spawn, BlockingPool to
  // app.spawn_blocking. A body that waits on slow work has to name BlockingPool in its row,
  // because the default does not.
  RunOn run_on = RunOn::Async;
  // Nothing derives this from the argument kinds. A row that leaves it out counts as None, so a
  // new command that takes or returns vault secrets must say Carried itself for the dispatcher to
  // wipe its copies.
  Secrets secrets = Secrets::None;
  // When set, the dispatcher calls this instead of body to produce the answer text, so a change to
  // one of the two has to be made in the other. As the last field, it needs run_on and secrets
  // written out before it, even where secrets is just None.
  CommandTextBody text_body = nullptr;
};

// The bodies built so far, one line each. Unbound commands are answered as unknown.
constexpr CommandBinding kBodies[] = {
    {"get_app_version", app_commands::get_app_version},
    {"quit_app", app_commands::quit_app},
    {"restart_app", app_commands::restart_app, RunOn::BlockingPool},
    {"is_portable_build", app_commands::is_portable_build},
    {"open_external_link", app_commands::open_external_link, RunOn::BlockingPool},
    {"get_settings", settings_commands::get_settings},
    {"save_settings", settings_commands::save_settings, RunOn::BlockingPool},
    {"reset_all_settings", settings_commands::reset_all_settings, RunOn::BlockingPool},
    {"notes_flushed", notes_flush_commands::notes_flushed},
    {"notes_flushed_for_close", notes_flush_commands::notes_flushed_for_close},
    {"get_notes", note_commands::get_notes, RunOn::BlockingPool},
    {"save_note", note_commands::save_note, RunOn::BlockingPool},
    {"delete_note", note_commands::delete_note, RunOn::BlockingPool},
    {"get_note_folders", note_commands::get_note_folders, RunOn::BlockingPool},
    {"save_note_folder", note_commands::save_note_folder, RunOn::BlockingPool},
    {"delete_note_folder", note_commands::delete_note_folder, RunOn::BlockingPool},
    {"save_note_image", note_commands::save_note_image, RunOn::BlockingPool},
    {"export_note_as_markdown", note_commands::export_note_as_markdown, RunOn::BlockingPool},
    {"get_snippet_groups", snippet_commands::get_snippet_groups, RunOn::BlockingPool},
    {"save_snippet_group", snippet_commands::save_snippet_group, RunOn::BlockingPool},
    {"delete_snippet_group", snippet_commands::delete_snippet_group, RunOn::BlockingPool},
    {"get_snippets", snippet_commands::get_snippets, RunOn::BlockingPool},
    {"save_snippet", snippet_commands::save_snippet, RunOn::BlockingPool},
    {"delete_snippet", snippet_commands::delete_snippet, RunOn::BlockingPool},
    {"get_clipboard_history", clipboard_commands::get_clipboard_history, RunOn::BlockingPool, Secrets::None,
     clipboard_commands::get_clipboard_history_text},
    {"toggle_pin_item", clipboard_commands::toggle_pin_item, RunOn::BlockingPool},
    {"delete_clipboard_item", clipboard_commands::delete_clipboard_item, RunOn::BlockingPool},
    {"clear_clipboard_history", clipboard_commands::clear_clipboard_history, RunOn::BlockingPool},
    {"cleanup_expired_history", clipboard_commands::cleanup_expired_history, RunOn::BlockingPool},
    {"copy_item", clipboard_commands::copy_item, RunOn::BlockingPool},
    {"paste_item", clipboard_commands::paste_item, RunOn::BlockingPool},
    {"toggle_favorite_item", clipboard_commands::toggle_favorite_item, RunOn::BlockingPool},
    {"set_favorite_category", clipboard_commands::set_favorite_category, RunOn::BlockingPool},
    {"save_favorite_group", clipboard_commands::save_favorite_group, RunOn::BlockingPool},
    {"delete_favorite_group", clipboard_commands::delete_favorite_group, RunOn::BlockingPool},
    {"get_favorite_groups", clipboard_commands::get_favorite_groups, RunOn::BlockingPool},
    {"read_image_thumbnail", clipboard_commands::read_image_thumbnail, RunOn::BlockingPool},
    {"reveal_in_explorer", clipboard_commands::reveal_in_explorer, RunOn::BlockingPool},
    {"begin_drag_paste", clipboard_commands::begin_drag_paste, RunOn::BlockingPool},
    {"set_pin_mode", window_commands::set_pin_mode},
    {"get_pin_mode", window_commands::get_pin_mode},
    {"request_window_focus", window_commands::request_window_focus},
    {"navigate_applied", window_commands::navigate_applied},
    {"reset_panel_position", window_commands::reset_panel_position},
    {"restart_panel_window", window_commands::restart_panel_window},
    {"is_notes_window_open", window_commands::is_notes_window_open},
    {"open_notes_window", window_commands::open_notes_window, RunOn::BlockingPool},
    {"close_notes_window", window_commands::close_notes_window, RunOn::BlockingPool},
    {"open_passwords_window", window_commands::open_passwords_window, RunOn::BlockingPool},
    {"close_passwords_window", window_commands::close_passwords_window, RunOn::BlockingPool},
    {"open_diagnostics_window", window_commands::open_diagnostics_window, RunOn::BlockingPool},
    {"close_diagnostics_window", window_commands::close_diagnostics_window},
    {"get_data_usage", diagnostics_commands::get_data_usage, RunOn::BlockingPool},
    {"get_clipboard_overview", diagnostics_commands::get_clipboard_overview, RunOn::BlockingPool},
    {"get_diagnostics", diagnostics_commands::get_diagnostics, RunOn::BlockingPool},
    {"diagnose_logs", diagnostics_commands::diagnose_logs, RunOn::BlockingPool},
    {"get_diagnostic_report", diagnostics_commands::get_diagnostic_report, RunOn::BlockingPool},
    {"get_serial_number", diagnostics_commands::get_serial_number, RunOn::BlockingPool},
    {"submit_error_report", diagnostics_commands::submit_error_report, RunOn::BlockingPool},
    {"open_data_dir", diagnostics_commands::open_data_dir, RunOn::BlockingPool},
    {"open_logs_dir", diagnostics_commands::open_logs_dir, RunOn::BlockingPool},
    {"clear_log_files", diagnostics_commands::clear_log_files, RunOn::BlockingPool},
    {"cleanup_cache", diagnostics_commands::cleanup_cache, RunOn::BlockingPool},
    {"clear_all_data", diagnostics_commands::clear_all_data, RunOn::BlockingPool},
    {"check_for_updates", updater_commands::check_for_updates},
    {"get_next_update_check_at", updater_commands::get_next_update_check_at},
    {"download_update", updater_commands::download_update, RunOn::BlockingPool},
    {"install_update", updater_commands::install_update, RunOn::BlockingPool},
    {"skip_update_version", updater_commands::skip_update_version, RunOn::BlockingPool},
    {"update_dialog_ready", updater_commands::update_dialog_ready},
    {"open_preview", preview_commands::open_preview, RunOn::BlockingPool},
    {"open_snippet_preview", preview_commands::open_snippet_preview, RunOn::BlockingPool},
    {"get_preview_state", preview_commands::get_preview_state},
    {"close_preview", preview_commands::close_preview, RunOn::BlockingPool},
    {"set_preview_always_on_top", preview_commands::set_preview_always_on_top, RunOn::BlockingPool},
    {"read_preview_text", preview_commands::read_preview_text, RunOn::BlockingPool},
    {"open_preview_file", preview_commands::open_preview_file, RunOn::BlockingPool},
    {"save_json_file", preview_commands::save_json_file, RunOn::BlockingPool},
    {"get_password_entries", vault_commands::get_password_entries, RunOn::BlockingPool},
    {"get_recent_password_entries", vault_commands::get_recent_password_entries, RunOn::BlockingPool},
    {"get_password_entry", vault_commands::get_password_entry, RunOn::BlockingPool, Secrets::Carried},
    {"save_password_entry", vault_commands::save_password_entry, RunOn::BlockingPool, Secrets::Carried},
    {"delete_password_entry", vault_commands::delete_password_entry, RunOn::BlockingPool},
    {"clear_password_entries", vault_commands::clear_password_entries, RunOn::BlockingPool},
    {"copy_password_field", vault_commands::copy_password_field, RunOn::BlockingPool},
    {"copy_password_entry", vault_commands::copy_password_entry, RunOn::BlockingPool},
    {"paste_password_entry", vault_commands::paste_password_entry, RunOn::BlockingPool},
};

// Name order for the lookup: by length, then by bytes.
constexpr bool name_before(std::string_view a, std::string_view b) {
  // Comparing lengths first settles most pairs without reading the text. It also means the order
  // is not alphabetical: quit_app with 8 characters comes before get_notes with 9.
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only for equal lengths, for example get_notes and save_note with 9 characters each,
  // where g sorts before s.
  return a < b;
}

// Compares each pair of names once, during compilation only, so the quadratic cost never reaches
// the running program. For 87 names that is 87 * 86 / 2 = 3741 comparisons.
consteval bool spec_names_unique() {
  for (std::size_t i = 0; i < std::size(kCommandSpecs); ++i) {
    // Starting at i + 1 keeps a name from being compared with itself and skips pairs already seen.
    for (std::size_t j = i + 1; j < std::size(kCommandSpecs); ++j) {
      if (kCommandSpecs[i].name == kCommandSpecs[j].name) return false;
    }
  }
  return true;
}
// Adding or removing a command also means changing this number, or the build stops.
static_assert(std::size(kCommandSpecs) == 87);
// build_table relies on this: with unique names, a binding can match one spec at most, and two
// bindings of one command are sure to share the same spec pointer.
static_assert(spec_names_unique());

// Being consteval, this runs in the compiler alone, and each throw below turns into a build error
// instead of an exception at startup. The return type is deduced because the array length follows
// from kBodies.
consteval auto build_table() {
  // One entry per binding, not per command; the loop below overwrites all of these empty entries.
  std::array<CommandEntry, std::size(kBodies)> table{};
  for (std::size_t i = 0; i < std::size(kBodies); ++i) {
    // Stays null when no spec has the name of this binding, which the check after the inner loop
    // catches.
    const CommandSpec* signature = nullptr;
    for (const CommandSpec& candidate : kCommandSpecs) {
      // Takes the address of the element in kCommandSpecs, not of a copy. That array has static
      // storage, which is what allows the pointer to be kept in a constexpr table. The loop may
      // run on after a match because no second one can exist.
      if (candidate.name == kBodies[i].name) signature = &candidate;
    }
    // Catches a misspelt name in kBodies, which would otherwise leave the intended command
    // unanswered with no sign of it during the build.
    if (signature == nullptr) throw "a body is bound to a name that is not a command";
    // Checked even for a row with a text_body, since run_command calls body without testing it for
    // null.
    if (kBodies[i].body == nullptr) throw "a binding without a body";
    // The name is dropped here; from now on it is read through the spec pointer.
    table[i] = CommandEntry{signature, kBodies[i].body, kBodies[i].run_on, kBodies[i].secrets, kBodies[i].text_body};
  }
  // Must use the same order as the search in find_command. If one of them compared names
  // differently, the binary search would miss commands that are in the table.
  std::sort(table.begin(), table.end(),
            [](const CommandEntry& a, const CommandEntry& b) { return name_before(a.signature->name, b.signature->name); });
  // After the sort, two bindings of the same command are neighbours, so comparing each entry with
  // the one before it is enough. It starts at 1 because entry 0 has none before it.
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Without this check both rows would be kept and the search would always return the first of
    // them, leaving the other without effect.
    if (table[i - 1].signature == table[i].signature) throw "a command is bound twice";
  }
  return table;
}

// A constant that is complete before the program starts, so lookups need no setup and no lock.
// Entries never move, and the dispatcher depends on that: its queued tasks hold a pointer to an
// entry until they run.
constexpr auto kTable = build_table();

}  // namespace

// The span refers to the static array and stays valid for the whole run. Its order is that of
// kCommandSpecs as written, not the sorted order of kTable.
std::span<const CommandSpec> command_specs() { return kCommandSpecs; }

// Scans from the front because kCommandSpecs is not sorted; name_before's order holds for kTable
// only. A result says that the command is declared, not that a body is bound to it.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const CommandSpec& signature : kCommandSpecs) {
    // The loop variable has to be a reference: the address of a copy would be dangling once the
    // function returns.
    if (signature.name == name) return &signature;
  }
  return nullptr;
}

// Returns null for a name without a bound body, which dispatch_command turns into false without
// starting a task.
const CommandEntry* find_command(std::string_view name) {
  // Finds the first entry that does not sort before the name, halving the range at each step. The
  // name is compared as given, with no trimming or change of case.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name, [](const CommandEntry& entry, std::string_view n) {
    return name_before(entry.signature->name, n);
  });
  // lower_bound gives a position, not a match. The unknown name get_note has 8 characters and
  // lands on quit_app, so the names must be compared; a name longer than all the others lands on
  // the end, which must not be dereferenced.
  if (it == kTable.end() || it->signature->name != name) return nullptr;
  return &*it;
}

}  // namespace vexlo
