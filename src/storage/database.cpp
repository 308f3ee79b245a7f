/*
 * Carries SQL from text to result over SQLite: it compiles and caches statements, binds and steps
 * them, runs batches and transactions, and refuses writes when the write-ahead log looks damaged.
 * Text enters through prepare, prepare_cached or execute_batch_raw, and each asks may_run before
 * the statement can step. Transaction sends its BEGIN, COMMIT and ROLLBACK through
 * execute_batch_raw but looks at the log itself, because statements inside a transaction skip that
 * look. Two SQLite hooks record commits and inserted row ids in heap objects that outlast a move
 * of the Database.
 */
#include "storage/database.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "storage/wal_check.hpp"

namespace vexlo {

namespace {

// Enough for the program's fixed statements; beyond it released statements are finalised.
constexpr std::size_t kCacheCapacity = 64;

// Folds only A to Z, so 'R' (82) becomes 82 - 65 + 97 = 114, 'r'. Bytes of a multi-byte UTF-8
// character are compared as they are.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Shared by the connections of the process, hence atomic: failed_read_count reads it without a
// connection's lock.
std::atomic<std::uint64_t> g_failed_reads{0};

// A result that may come from a file or a log that is not what it should be.
int note_result(int rc) {
  // The low byte of an extended result code is its primary code: 522 (a short read) is 2 * 256 +
  // 10, and 10 is SQLITE_IOERR. The caller gets the full code back unchanged.
  const int primary = rc & 0xff;
  if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) ++g_failed_reads;
  return rc;
}

// A connection that closes last copies its files' logs back first (and removes them): only those
// found sound. A damaged one is left as it is, for SQLite's recovery at the next open.
bool logs_sound(sqlite3* db) {
  // SQLite numbers its schemas 0 for main, 1 for temp and 2 upwards for attached files, and
  // returns null past the last. Temp is skipped, as it has no write-ahead log to check.
  for (int i = 0; const char* schema = sqlite3_db_name(db, i); ++i) {
    if (i != 1 && check_write_ahead_log(db, schema, LogCheckDepth::Uncopied).health != LogHealth::Sound) return false;
  }
  return true;
}

// The answer of a connection that is closed: one that could not be opened again after its log was
// found damaged is retried by the upkeep, and its users get an error meanwhile.
DbError closed_error() { return DbError{SQLITE_CANTOPEN, "数据库暂时无法打开，正在重试"}; }

// Returns a copy, because the next call on the connection may overwrite SQLite's own message
// buffer.
std::string connection_message(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : "out of memory";
}

}  // namespace

// Holds idle statements by their exact SQL text. A statement is either in here or with a user,
// never both, so two users of the same text at one time get two separately compiled statements.
class StatementCache {
 public:
  ~StatementCache() { clear(); }

  // Hands over ownership: the caller must give the statement back or finalise it. Null means none
  // is idle, and prepare_cached then compiles one.
  sqlite3_stmt* take(const std::string& sql) {
    auto it = entries_.find(sql);
    if (it == entries_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    --size_;
    return stmt;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // Reset comes first, since SQLite refuses new bindings on a statement that is still running.
    // It also ends the read the statement may hold open, and clearing the bindings keeps old
    // values from reaching the next user.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The limit counts idle statements over all texts: with 64 stored, the next one returned is
    // finalised, even if its own text has none here.
    if (size_ >= kCacheCapacity) {
      sqlite3_finalize(stmt);
      return;
    }
    entries_[std::move(sql)].push_back(stmt);
    ++size_;
  }

  void clear() {
    for (auto& [sql, stmts] : entries_) {
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
    entries_.clear();
    size_ = 0;
  }

 private:
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> entries_;
  std::size_t size_ = 0;
};

std::string format_db_error(std::string_view message) { return fmt::format("数据库错误: {}", message); }
std::string format_db_error(const DbError& error) { return format_db_error(error.message); }
std::string format_begin_error(const DbError& error) { return fmt::format("开启事务失败: {}", error.message); }
std::string format_commit_error(const DbError& error) { return fmt::format("提交事务失败: {}", error.message); }

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::weak_ptr<StatementCache> cache, std::string cache_key)
    : stmt_(stmt), cache_(std::move(cache)), cache_key_(std::move(cache_key)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Expects nothing of the cache: once the connection has closed, or for a statement from prepare,
// the weak pointer yields nothing and the statement is finalised here. Without a statement, as
// after a move, this does nothing.
void Statement::release() {
  if (!stmt_) return;
  if (auto cache = cache_.lock()) {
    cache->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

DbResult<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE) return std::unexpected(format_db_error("bind or column index out of range"));
  if (rc == SQLITE_TOOBIG) return std::unexpected(format_db_error("string or blob too big"));
  return std::unexpected(format_db_error(connection_message(sqlite3_db_handle(stmt_))));
}

DbResult<void> Statement::bind_null(int pos) { return check_bind(sqlite3_bind_null(stmt_, pos)); }

DbResult<void> Statement::bind(int pos, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, pos, value));
}

DbResult<void> Statement::bind(int pos, double value) { return check_bind(sqlite3_bind_double(stmt_, pos, value)); }

DbResult<void> Statement::bind(int pos, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  return check_bind(sqlite3_bind_text64(stmt_, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind(int pos, const std::optional<std::int64_t>& value) {
  return value ? bind(pos, *value) : bind_null(pos);
}

DbResult<void> Statement::bind(int pos, const std::optional<std::string>& value) {
  return value ? bind(pos, std::string_view(*value)) : bind_null(pos);
}

DbResult<void> Statement::bind(int pos, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> DbResult<void> {
        using V = std::decay_t<decltype(v)>;
        // Blobs need this branch: a vector passed to bind would convert back to SqlValue and call
        // this same overload without end.
        if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
          return bind_blob(pos, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return bind(pos, std::string_view(v));
        } else {
          return bind(pos, v);
        }
      },
      value);
}

DbResult<void> Statement::bind_blob(int pos, std::span<const std::uint8_t> bytes) {
  // SQLite stores a null data pointer as NULL; an empty value must stay an empty BLOB.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return check_bind(sqlite3_bind_blob64(stmt_, pos, data, bytes.size(), SQLITE_TRANSIENT));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

DbResult<bool> Statement::step() {
  int rc = note_result(sqlite3_step(stmt_));
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is taken before the reset, which is itself a call on the connection. After the
  // reset the statement no longer holds its locks and can be stepped again from the start.
  std::string message = connection_message(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return std::unexpected(format_db_error(message));
}

DbResult<std::int64_t> Statement::run() {
  while (true) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  // SQLite keeps this count per connection and sets it on INSERT, UPDATE and DELETE, so it must be
  // read before another such statement runs.
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::rewind() { sqlite3_reset(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view{};
}

// Searches from the left at each call, so the first of several columns with equal names wins. In a
// loop over many rows, look the position up once beforehand.
std::optional<int> Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (ascii_iequals(column_name(i), name)) return i;
  }
  return std::nullopt;
}

int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

// ---- Database ----

Database::Database(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

// The update hook holds the address of ids, so the list must stay in this heap object for as long
// as the hook is set.
struct Database::WriteGuard {
  std::vector<std::pair<std::string, std::int64_t>> ids;
};

// The hooks point into the shared objects moved here, so they need no new registration. A
// Transaction or RelaxedSync does hold the address of the Database itself, so none may be alive
// during a move.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      commit_watch_(std::move(other.commit_watch_)),
      write_guard_(std::move(other.write_guard_)),
      history_order_(std::move(other.history_order_)),
      cache_sizes_to_restore_(std::exchange(other.cache_sizes_to_restore_, {})) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Must come before the members are replaced, or the connection held so far would be lost
    // without being closed.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    commit_watch_ = std::move(other.commit_watch_);
    write_guard_ = std::move(other.write_guard_);
    history_order_ = std::move(other.history_order_);
    cache_sizes_to_restore_ = std::exchange(other.cache_sizes_to_restore_, {});
  }
  return *this;
}

Database::~Database() { close(); }

// Safe to repeat, as each step checks what is left. The commit watch and the write guard are kept,
// so ids_given still answers afterwards and can be carried over to the next connection.
void Database::close() {
  history_order_.reset();
  cache_sizes_to_restore_.clear();
  if (cache_) {
    // Idle statements go first: one left unfinalised would keep the connection alive inside SQLite
    // after close_v2. Dropping the cache then makes statements still in use finalise themselves on
    // release.
    cache_->clear();
    cache_.reset();
  }
  if (db_) {
    // Has to be set before the close, because it is the close that would copy the log back into
    // the database file.
    if (!logs_sound(db_)) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // close_v2 waits for statements still held elsewhere before it lets the connection go.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<Database, DbError> Database::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails, and the message lives in it, so it
    // is read before the handle is closed. With no handle, the text comes from the code alone.
    DbError error{rc, raw ? connection_message(raw) : sqlite3_errstr(rc)};
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(error));
  }
  return Database(raw);
}

// A write that begins a transaction (outside BEGIN … COMMIT) looks at the log's header and length
// first: one stat and a few bytes.
std::expected<void, DbError> Database::may_run(sqlite3_stmt* stmt) {
  // Autocommit is off between BEGIN and COMMIT. Writes there pass without a look, since
  // Transaction looks before its BEGIN and again before a COMMIT that follows writes.
  if (!write_guard_ || sqlite3_stmt_readonly(stmt) || !sqlite3_get_autocommit(db_)) return {};
  return look_before_write();
}

std::expected<void, DbError> Database::look_before_write() {
  const LogCheck look = check_write_ahead_log(db_, "main", LogCheckDepth::Header);
  if (look.health != LogHealth::Damaged && !look.removed) return {};
  report_log_damage();
  if (commit_watch_) {
    {
      std::lock_guard lock(commit_watch_->mutex);
      // Set under the mutex, so that a waiter testing the flag under the same mutex cannot miss
      // the change between its test and its wait.
      commit_watch_->log_damaged = true;
    }
    commit_watch_->committed.notify_all();
  }
  // SQLITE_IOERR is among the codes failure_passes accepts, so callers that ask it will treat the
  // refused write as one to make again.
  return std::unexpected(DbError{SQLITE_IOERR, "数据库日志文件已被其他程序改动，正在恢复，请稍后重试"});
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(format_db_error(closed_error()));
  sqlite3_stmt* stmt = nullptr;
  int rc = note_result(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr));
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(format_db_error(connection_message(db_)));
  }
  // Empty text or a lone comment compiles without error but yields no statement.
  if (!stmt) return std::unexpected(format_db_error("not an SQL statement"));
  if (auto allowed = may_run(stmt); !allowed) {
    sqlite3_finalize(stmt);
    return std::unexpected(format_db_error(allowed.error()));
  }
  // The empty cache pointer makes this statement finalise itself on release instead of being
  // stored.
  return Statement(stmt, {}, {});
}

DbResult<Statement> Database::prepare_cached(std::string_view sql) {
  if (!db_) return std::unexpected(format_db_error(closed_error()));
  std::string key(sql);
  if (sqlite3_stmt* stmt = cache_->take(key)) {
    if (auto allowed = may_run(stmt); !allowed) {
      // The statement itself is sound, only the moment is wrong, so it returns to the cache for a
      // later try.
      cache_->give_back(std::move(key), stmt);
      return std::unexpected(format_db_error(allowed.error()));
    }
    return Statement(stmt, cache_, std::move(key));
  }
  auto prepared = prepare(sql);
  if (!prepared) return prepared;
  // Takes the statement out of the uncached wrapper, whose destructor would otherwise finalise it.
  // It is then wrapped again with the cache and key that lead it back there.
  sqlite3_stmt* stmt = std::exchange(prepared->stmt_, nullptr);
  return Statement(stmt, cache_, std::move(key));
}

// Compiles and runs one statement at a time, so a later one can use a table an earlier one
// created. A failure stops the batch, and what ran before it stays in effect unless a transaction
// around it is rolled back.
std::expected<void, DbError> Database::execute_batch_raw(std::string_view sql) {
  if (!db_) return std::unexpected(closed_error());
  // The copy supplies the closing zero byte, which a string_view need not have and which the
  // length of -1 below relies on.
  std::string text(sql);
  const char* tail = text.c_str();
  while (tail && *tail) {
    sqlite3_stmt* stmt = nullptr;
    // Moves tail past the statement just compiled: for "A; B" it points at " B" next, and at the
    // closing zero after that, which ends the loop.
    int rc = note_result(sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail));
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(last_error());
    }
    if (!stmt) continue;  // white space or a comment
    if (auto allowed = may_run(stmt); !allowed) {
      sqlite3_finalize(stmt);
      return std::unexpected(allowed.error());
    }
    do {
      rc = note_result(sqlite3_step(stmt));
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      // Read before the finalise, as last_error reflects the connection's latest call.
      DbError error = last_error();
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(error));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

DbResult<void> Database::execute_batch(std::string_view sql) {
  auto done = execute_batch_raw(sql);
  if (!done) return std::unexpected(format_db_error(done.error()));
  return {};
}

namespace {
// Commits of attached files (the search index's, written elsewhere) are not the connection's own.
int count_commit(void* watch, sqlite3*, const char* file, int log_pages) {
  if (!file || std::string_view(file) != "main") return SQLITE_OK;
  auto* w = static_cast<CommitWatch*>(watch);
  {
    std::lock_guard lock(w->mutex);
    ++w->commits;
    w->log_pages = log_pages;
  }
  w->committed.notify_all();
  // Any other value would make the committing statement report an error although its commit has
  // taken place.
  return SQLITE_OK;
}
}  // namespace

std::shared_ptr<CommitWatch> Database::watch_commits() {
  // Later calls return the same watch, so its counts go on rather than start again.
  if (!commit_watch_) watch_commits(std::make_shared<CommitWatch>());
  return commit_watch_;
}

void Database::watch_commits(std::shared_ptr<CommitWatch> watch) {
  commit_watch_ = std::move(watch);
  // SQLite keeps just the raw pointer; commit_watch_ is what keeps the object alive for the hook.
  if (db_) sqlite3_wal_hook(db_, count_commit, commit_watch_.get());
}

namespace {
// Runs as each row is inserted, not at commit, so ids from a transaction later rolled back count
// too. Highest ids only rise: with 5 noted for a table, an insert of 3 leaves 5 and one of 9 makes
// it 9.
void note_insert(void* guard, int op, const char* schema, const char* table, sqlite3_int64 id) {
  if (op != SQLITE_INSERT || !schema || !table || std::string_view(schema) != "main") return;
  auto& ids = *static_cast<std::vector<std::pair<std::string, std::int64_t>>*>(guard);
  for (auto& [name, highest] : ids) {
    if (name == table) {
      highest = std::max<std::int64_t>(highest, id);
      return;
    }
  }
  ids.emplace_back(table, id);
}
}  // namespace

// The guard's existence is also the switch that turns on the looks in may_run, begin and commit.
// Calling this again starts from the list passed in, so ids gathered until then are kept only if
// the caller hands them over.
void Database::guard_writes(std::vector<std::pair<std::string, std::int64_t>> ids_given) {
  if (!db_) return;
  write_guard_ = std::make_shared<WriteGuard>(WriteGuard{std::move(ids_given)});
  sqlite3_update_hook(db_, note_insert, &write_guard_->ids);
}

std::vector<std::pair<std::string, std::int64_t>> Database::ids_given() const {
  return write_guard_ ? write_guard_->ids : std::vector<std::pair<std::string, std::int64_t>>{};
}

std::uint64_t failed_read_count() { return g_failed_reads.load(); }

bool failure_passes(const DbError& error) {
  // Masks off the extended part, so 517 (a busy snapshot) is 2 * 256 + 5 and counts as
  // SQLITE_BUSY. The errors this layer makes itself for a closed connection and a refused write
  // pass as well, while a constraint failure does not.
  switch (error.code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_PROTOCOL:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

std::int64_t Database::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
std::int64_t Database::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
DbError Database::last_error() const {
  return db_ ? DbError{sqlite3_errcode(db_), connection_message(db_)} : closed_error();
}

RelaxedSync::RelaxedSync(Database& db) : db_(db) { (void)db_.execute_batch_raw("PRAGMA synchronous = NORMAL"); }
// Sets FULL whatever was in force before, so guards must not overlap: the first to end would end
// the effect for both. Declared before a Transaction, the guard is destroyed after it, when the
// setting can change again.
RelaxedSync::~RelaxedSync() { (void)db_.execute_batch_raw("PRAGMA synchronous = FULL"); }

DbResult<void> bind_sql_value(Statement& stmt, int pos, const SqlValue& value) { return stmt.bind(pos, value); }

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // Rolls back the transaction held so far before taking over the other.
    finish();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Transaction::~Transaction() { finish(); }

// The Transaction keeps a pointer to db, which must outlive it and stay in place. BEGIN DEFERRED
// takes no lock yet, so a busy database shows up at the first statement inside rather than here.
std::expected<Transaction, DbError> Transaction::begin(Database& db) {
  // BEGIN writes nothing itself: the look a write makes is made here, for the writes inside.
  if (db.write_guard_ && db.db_ && sqlite3_get_autocommit(db.db_)) {
    if (auto allowed = db.look_before_write(); !allowed) return std::unexpected(allowed.error());
  }
  if (auto done = db.execute_batch_raw("BEGIN DEFERRED"); !done) return std::unexpected(done.error());
  return Transaction(&db);
}

std::expected<void, DbError> Transaction::commit() {
  if (!db_) return std::unexpected(DbError{SQLITE_MISUSE, "no transaction is open"});
  // A transaction that only read has nothing to lose behind a cut log and commits without the
  // look.
  if (db_->write_guard_ && db_->is_open() && sqlite3_txn_state(db_->handle(), "main") == SQLITE_TXN_WRITE) {
    if (auto allowed = db_->look_before_write(); !allowed) {
      finish();
      return std::unexpected(allowed.error());
    }
  }
  auto done = db_->execute_batch_raw("COMMIT");
  if (!done) {
    // A COMMIT that fails as busy leaves the transaction open in SQLite, so it is rolled back
    // here. The commit's error is already held in done, and the ROLLBACK cannot replace it.
    finish();
    return std::unexpected(done.error());
  }
  // Tells the destructor that nothing is left to roll back.
  db_ = nullptr;
  return {};
}

void Transaction::finish() {
  if (!db_) return;
  // A failed statement may already have ended the transaction; ROLLBACK is only sent while one is open.
  if (db_->is_open() && !sqlite3_get_autocommit(db_->handle())) (void)db_->execute_batch_raw("ROLLBACK");
  // Cleared whether or not the ROLLBACK succeeded, so a second call does nothing and a later
  // commit gets SQLITE_MISUSE.
  db_ = nullptr;
}

}  // namespace vexlo
