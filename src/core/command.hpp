#pragma once
// What every command body sees: the argument specs of a command, its decoded arguments, its context and
// its result. The table binding names to bodies is app/command_table.hpp.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ipc_args.hpp"
#include "core/ui_records.hpp"
#include "framework/app.hpp"

namespace vexlo {

// The JSON kind an argument must have.
enum class ArgKind {
  I64,       // integer: a JSON number without fraction or exponent, signed 64-bit
  U64,       // unsigned integer, 0 to 2^64 - 1
  F64,       // any JSON number
  Text,      // a JSON string
  Bool,      // true or false
  TextList,  // an array of strings
  Any,       // any JSON value, null included
  HistoryOptions,
  DragPasteItem,
  NoteInput,
  NoteFolderInput,
  NoteImageInput,
  SnippetInput,
  SnippetGroupInput,
  SaveFavoriteGroupInput,
  PasswordEntryInput,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Any;
  bool optional = false;  // may be absent or null (both: not given)
};

inline constexpr std::size_t kMaxCommandArgs = 3;

struct CommandSpec {
  std::string_view name;
  std::array<ArgSpec, kMaxCommandArgs> arg_storage{};
  std::size_t arg_count = 0;
  // In decoding order.
  constexpr std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
};

// The decoded arguments of one call, read by key. Asking for a key the command does not have, or with
// the accessor of another kind, is a programming error: it throws std::logic_error, which the
// dispatcher turns into a generic rejection. A required accessor on an optional argument throws too.
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, bool,
                             std::vector<std::string>, Json, HistoryOptions, DragPasteItem, NoteInput,
                             NoteFolderInput, NoteImageInput, SnippetInput, SnippetGroupInput,
                             SaveFavoriteGroupInput, PasswordEntryInput>;

  explicit CommandArgs(const CommandSpec& signature) : spec_(&signature) {}

  std::int64_t i64(std::string_view key) const { return required<std::int64_t>(key); }
  std::optional<std::int64_t> opt_i64(std::string_view key) const { return optional<std::int64_t>(key); }
  std::uint64_t u64(std::string_view key) const { return required<std::uint64_t>(key); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const { return optional<std::uint64_t>(key); }
  double f64(std::string_view key) const { return required<double>(key); }
  std::optional<double> opt_f64(std::string_view key) const { return optional<double>(key); }
  const std::string& text(std::string_view key) const { return required<std::string>(key); }
  std::optional<std::string> opt_text(std::string_view key) const { return optional<std::string>(key); }
  bool boolean(std::string_view key) const { return required<bool>(key); }
  std::optional<bool> opt_bool(std::string_view key) const { return optional<bool>(key); }
  const std::vector<std::string>& texts(std::string_view key) const {
    return required<std::vector<std::string>>(key);
  }
  // An argument of kind Any (always given when required; null is a value there).
  const Json& json(std::string_view key) const { return required<Json>(key); }
  template <class Record>
  const Record& record(std::string_view key) const {
    return required<Record>(key);
  }
  template <class Record>
  std::optional<Record> opt_record(std::string_view key) const {
    return optional<Record>(key);
  }

  const CommandSpec& signature() const { return *spec_; }
  // Used by the decoder.
  void set(std::size_t index, Value value) { values_.at(index) = std::move(value); }

 private:
  template <class T>
  const T& required(std::string_view key) const {
    std::size_t index = checked_index<T>(key);
    if (spec_->args()[index].optional) misuse(key, "is optional");
    return std::get<T>(values_[index]);
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Value& value = values_[checked_index<T>(key)];
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return std::get<T>(value);
  }
  template <class T>
  std::size_t checked_index(std::string_view key) const {
    auto args = spec_->args();
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].key != key) continue;
      if (!kind_holds<T>(args[i].kind)) misuse(key, "has another kind");
      return i;
    }
    misuse(key, "is not an argument");
  }
  template <class T>
  static constexpr bool kind_holds(ArgKind kind) {
    switch (kind) {
      case ArgKind::I64: return std::is_same_v<T, std::int64_t>;
      case ArgKind::U64: return std::is_same_v<T, std::uint64_t>;
      case ArgKind::F64: return std::is_same_v<T, double>;
      case ArgKind::Text: return std::is_same_v<T, std::string>;
      case ArgKind::Bool: return std::is_same_v<T, bool>;
      case ArgKind::TextList: return std::is_same_v<T, std::vector<std::string>>;
      case ArgKind::Any: return std::is_same_v<T, Json>;
      case ArgKind::HistoryOptions: return std::is_same_v<T, HistoryOptions>;
      case ArgKind::DragPasteItem: return std::is_same_v<T, DragPasteItem>;
      case ArgKind::NoteInput: return std::is_same_v<T, NoteInput>;
      case ArgKind::NoteFolderInput: return std::is_same_v<T, NoteFolderInput>;
      case ArgKind::NoteImageInput: return std::is_same_v<T, NoteImageInput>;
      case ArgKind::SnippetInput: return std::is_same_v<T, SnippetInput>;
      case ArgKind::SnippetGroupInput: return std::is_same_v<T, SnippetGroupInput>;
      case ArgKind::SaveFavoriteGroupInput: return std::is_same_v<T, SaveFavoriteGroupInput>;
      case ArgKind::PasswordEntryInput: return std::is_same_v<T, PasswordEntryInput>;
    }
    return false;
  }
  [[noreturn]] void misuse(std::string_view key, std::string_view what) const {
    throw std::logic_error("command " + std::string(spec_->name) + ": argument " + std::string(key) + " " +
                           std::string(what));
  }

  const CommandSpec* spec_;
  std::array<Value, kMaxCommandArgs> values_{};
};

// What a body knows of its call besides the arguments. AppState is `app.state<AppState>()`.
struct CommandContext {
  fw::AppHandle app;
  std::string window_label;  // the calling window: main, notes, preview, passwords or diagnostics
  // Where a text body may send the full pieces of a long answer while it is still writing the rest;
  // none when the answer is taken whole.
  PieceOutlet* answer_outlet = nullptr;

  // The calling window's handle on the desktop (a dialog's owner); 0 once it is gone.
  std::uintptr_t window_handle() const {
    auto window = app.get_window(window_label);
    return window && window->alive() ? window->native_handle() : 0;
  }
};

// A value resolves the call (written as JSON; `nullptr` for commands answering null); an error text
// rejects it with that text as a JSON string.
using CommandResult = std::expected<OrderedJson, std::string>;
using CommandBody = CommandResult (*)(const CommandContext&, const CommandArgs&);
// A body whose results can be large also writes them as compact JSON text itself, row by row, so
// that an answer is never held as a JSON tree and its text is made once, in pieces that are never moved.
using CommandTextResult = std::expected<TextPieces, std::string>;
using CommandTextBody = CommandTextResult (*)(const CommandContext&, const CommandArgs&);

// Where a body's task runs: the runtime's task pool, or its pool for work that waits (database,
// files, processes, the notes flush).
enum class RunOn { Async, BlockingPool };

}  // namespace vexlo
