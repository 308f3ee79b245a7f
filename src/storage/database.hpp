#pragma once
// RAII access to the one SQLite connection of the program: connection, prepared statements (with a
// per-connection statement cache), transactions and the database error texts.
//
// SQLite's own mutex is off (the connection is opened NOMUTEX), so whoever holds a Database must
// serialise every use of it, and of its statements, behind one lock.
#include <sqlite3.h>

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexlo {

// A failure reported by SQLite: its result code and its own message.
struct DbError {
  int code = SQLITE_ERROR;
  std::string message;
};

// "数据库错误: {}": the text of every database failure that reaches the UI or a log.
std::string format_db_error(std::string_view message);
std::string format_db_error(const DbError& error);
// "开启事务失败: {}" and "提交事务失败: {}", used where a begin or commit failure is told apart.
std::string format_begin_error(const DbError& error);
std::string format_commit_error(const DbError& error);

// Results of the statement layer carry the complete "数据库错误: …" text.
template <typename T>
using DbResult = std::expected<T, std::string>;

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

class StatementCache;
class Database;
struct HistoryOrder;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding; positions count from 1 (numbered parameters ?1, ?2, …).
  DbResult<void> bind_null(int pos);
  DbResult<void> bind(int pos, std::int64_t value);
  template <std::integral T>
  DbResult<void> bind(int pos, T value) {
    return bind(pos, static_cast<std::int64_t>(value));
  }
  DbResult<void> bind(int pos, double value);
  DbResult<void> bind(int pos, std::string_view text);
  DbResult<void> bind(int pos, const char* text) { return bind(pos, std::string_view(text)); }
  DbResult<void> bind(int pos, const std::string& text) { return bind(pos, std::string_view(text)); }
  DbResult<void> bind(int pos, std::nullptr_t) { return bind_null(pos); }
  DbResult<void> bind(int pos, const std::optional<std::int64_t>& value);
  DbResult<void> bind(int pos, const std::optional<std::string>& value);
  DbResult<void> bind(int pos, const SqlValue& value);
  DbResult<void> bind_blob(int pos, std::span<const std::uint8_t> bytes);

  // Binds the arguments to ?1, ?2, … in order.
  template <typename... Args>
  DbResult<void> bind_all(const Args&... args) {
    DbResult<void> result;
    [[maybe_unused]] int pos = 0;
    ((result = result ? bind(++pos, args) : result), ...);
    return result;
  }

  int parameter_count() const;

  // Advances to the next row: true when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // Steps to the end and returns the number of rows the statement changed.
  DbResult<std::int64_t> run();
  // Rewinds the statement to run it again with the same bindings.
  void rewind();
  // Rewinds the statement and clears its bindings.
  void reset();

  // The current row.
  int column_count() const;
  std::string_view column_name(int col) const;
  // Column position by name, ASCII letter case ignored.
  std::optional<int> column_index(std::string_view name) const;
  int column_type(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, std::weak_ptr<StatementCache> cache, std::string cache_key);
  DbResult<void> check_bind(int rc) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<StatementCache> cache_;
  std::string cache_key_;
};

// The commits of a connection, for work that follows them on another thread (index merges, log
// checkpoints): read and waited for without the connection's lock.
struct CommitWatch {
  std::mutex mutex;
  std::condition_variable committed;
  std::uint64_t commits = 0;
  int log_pages = 0;  // frames in the write-ahead log after the last commit
  // Commits known to be on disk: those a sync of the log (or a checkpoint that caught up) followed.
  std::uint64_t durable_commits = 0;
  // A write was refused because the log was found cut or replaced: its connections are to open again.
  bool log_damaged = false;
};

// Commits made while it lives do not wait for the disk (synchronous NORMAL); FULL comes back after.
// In WAL mode such a commit is still written to the log at once, so a crash of the program loses
// nothing and a power cut never corrupts the file; it can only lose the commits made since the last
// sync of the log, which the "database-upkeep" thread brings about within half a second.
// Used for captures and derived index work only: every other write keeps FULL. Synchronous can
// only change outside a transaction: make the guard before beginning one.
class RelaxedSync {
 public:
  explicit RelaxedSync(Database& db);
  ~RelaxedSync();
  RelaxedSync(const RelaxedSync&) = delete;
  RelaxedSync& operator=(const RelaxedSync&) = delete;

 private:
  Database& db_;
};

class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens a connection with sqlite3_open_v2 flags; the failure carries SQLite's message.
  static std::expected<Database, DbError> open(const std::string& path, int flags);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  void close();

  DbResult<Statement> prepare(std::string_view sql);
  // Prepared through the connection's cache: a statement of the same text is reused once released.
  DbResult<Statement> prepare_cached(std::string_view sql);

  // Runs one or more statements without parameters (rows they return are skipped).
  DbResult<void> execute_batch(std::string_view sql);
  // Runs one statement with its arguments bound to ?1, ?2, …; returns the rows it changed.
  template <typename... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(bound.error());
    return stmt->run();
  }

  // Same as execute_batch, but keeps SQLite's code and message apart for callers that inspect them.
  std::expected<void, DbError> execute_batch_raw(std::string_view sql);

  // Counts this connection's commits from now on. SQLite then no longer checkpoints the log after a
  // commit: whoever watches does it.
  std::shared_ptr<CommitWatch> watch_commits();
  // Counts into a watch of an earlier connection of the same file (one opened again).
  void watch_commits(std::shared_ptr<CommitWatch> watch);

  // From now on a write that would begin a transaction first looks at the log's header and length:
  // when another program cut it short or put another in its place, the write is refused (and the
  // watch told), since what it committed would lie behind the cut and be dropped when the
  // connections open again. Also keeps the highest id this connection gave each table.
  // `ids_given`: those an earlier connection of the file gave, carried over.
  void guard_writes(std::vector<std::pair<std::string, std::int64_t>> ids_given = {});
  // The highest row id each table of "main" received through this connection (once guarded).
  std::vector<std::pair<std::string, std::int64_t>> ids_given() const;

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  DbError last_error() const;

  // The page's order noted on this connection (history_order.hpp): kept with it and dropped when it
  // closes, so that it is never taken for what a connection opened again reads.
  const std::shared_ptr<const HistoryOrder>& noted_history_order() const { return history_order_; }
  void note_history_order(std::shared_ptr<const HistoryOrder> order) { history_order_ = std::move(order); }
  // Pragmas that set this connection's page caches back to their sizes, noted while they are held
  // smaller for a while (search_warmup.hpp); taken (and so forgotten) by whoever sets them back.
  void note_cache_sizes_to_restore(std::string pragmas) { cache_sizes_to_restore_ = std::move(pragmas); }
  std::string take_cache_sizes_to_restore() { return std::exchange(cache_sizes_to_restore_, {}); }

 private:
  explicit Database(sqlite3* db);
  // Whether a statement may run: a write that begins a transaction looks at the log first.
  std::expected<void, DbError> may_run(sqlite3_stmt* stmt);
  std::expected<void, DbError> look_before_write();
  friend class Transaction;

  struct WriteGuard;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::shared_ptr<CommitWatch> commit_watch_;
  // Set once writes are guarded; its address stays put when the Database moves (SQLite's hook keeps it).
  std::shared_ptr<WriteGuard> write_guard_;
  std::shared_ptr<const HistoryOrder> history_order_;
  std::string cache_sizes_to_restore_;
};

// Whether a failure passes with the state of the file rather than being the statement's own: another
// program's lock on the file, a connection closed or a write refused while its log is mended, a full
// disk, a failed read. The same write may be made again later.
bool failure_passes(const DbError& error);

// Statements of any connection that failed as a damaged file or log, or a failed read, fail: so far.
std::uint64_t failed_read_count();

// Binds one value of any SQL kind (the parameter position counts from 1).
DbResult<void> bind_sql_value(Statement& stmt, int pos, const SqlValue& value);

// A deferred transaction ("BEGIN DEFERRED" … "COMMIT"). One that is neither committed nor finished
// rolls back when it goes out of scope. Transactions are never nested.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Begins with a look at the log, as a write does (Database::guard_writes).
  static std::expected<Transaction, DbError> begin(Database& db);
  // A failed COMMIT rolls the transaction back and reports the commit's error. One that wrote looks at
  // the log again first, as the begin did: a cut made meanwhile would leave the commit behind it.
  std::expected<void, DbError> commit();
  // Rolls back a transaction that is still open; does nothing after a successful commit.
  void finish();
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

inline std::expected<Transaction, DbError> begin_transaction(Database& db) { return Transaction::begin(db); }
inline void finish_transaction(Transaction& tx) { tx.finish(); }

}  // namespace vexlo
