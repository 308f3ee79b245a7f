#pragma once
// The history list and the commands that change single entries or the whole history.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "storage/database.hpp"

namespace vexlo {

// The statement text and its values, bound in order to the anonymous "?" placeholders.
struct HistoryQuery {
  std::string sql;
  std::vector<SqlValue> params;
  bool uses_grams = false;  // it reads the search index's file too
  // With the index: the statement that lists the candidates and its values; params[candidates_at] takes
  // them, bound as a pointer (search_candidates.hpp). row_sql is the page's
  // statement for one of them (its id in their place), without the order and bounds, for pages read
  // from few candidates in their order.
  std::string candidates_sql;
  std::vector<SqlValue> candidates_params;
  // The terms the rows with a letter signature are tested by (search_terms_argument), when it narrows.
  std::optional<std::string> signature_terms;
  std::size_t candidates_at = 0;
  std::string row_sql;
  std::int64_t limit = 100, offset = 0;
};
// Builds the page query from the options; "BusinessError: 条目类型筛选参数无效" for an unknown kind.
// Without the index, a search tests its terms on every row. Without keys_current the rows still due
// for new keys are among the index's candidates; with it (every row's search keys are of this
// version), terms that keys cannot hold are tested on the content and preview only.
std::expected<HistoryQuery, std::string> build_history_query(const std::optional<HistoryOptions>& options,
                                                             bool with_index = true, bool keys_current = false);
// The search terms: split at Unicode white space, each lower-cased by the full Unicode mapping.
std::vector<std::string> history_search_terms(const std::string& search);

// Compiles, on a search connection with the index attached, the statements a search of one term runs
// (of each kind of term), and keeps them in the connection's cache of statements: the start's warm-up
// does this first, so that the first search after a start does not compile them.
void prepare_history_searches(Database& db);

// For tests: called by a search between its read of the index's state and its read of the history.
void set_between_search_reads_hook(std::function<void()> hook);

namespace clipboard_commands {

CommandResult get_clipboard_history(const CommandContext& context, const CommandArgs& args);
// The same page as its answer's JSON text, written row by row.
CommandTextResult get_clipboard_history_text(const CommandContext& context, const CommandArgs& args);
CommandResult toggle_pin_item(const CommandContext& context, const CommandArgs& args);
CommandResult delete_clipboard_item(const CommandContext& context, const CommandArgs& args);
CommandResult clear_clipboard_history(const CommandContext& context, const CommandArgs& args);
CommandResult cleanup_expired_history(const CommandContext& context, const CommandArgs& args);

}  // namespace clipboard_commands
}  // namespace vexlo
