/*
 * Keeps a side table of two search keys for each clipboard history row, so that Chinese text can
 * be found by typing its pinyin or its first letters. SQL triggers on the history table pass a
 * row's text to SQL functions defined here, which lead through a per-thread memory of the last
 * text to compute_search_keys. A connection needs register_search_functions before it writes
 * history rows, because the triggers call those functions by name. ensure_search_index creates the
 * table and triggers, then fills in the rows that have no keys yet. The same file sorts entries
 * into finer kinds such as link or video.
 */
#include "storage/search_index.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "storage/pinyin_table.hpp"
#include "storage/rows.hpp"
#include "storage/search_key.hpp"
#include "util/text_case.hpp"
#include "util/json_parse.hpp"
#include "util/per_thread.hpp"

namespace vexlo {

namespace {

constexpr std::string_view kUUmlaut = "\xC3\xBC";

// The table keeps "ü"; the index spells it "v". Built once from the generated readings.
struct IndexReading {
  std::string full;
  std::string initial;  // its first character
};

// The list is built on the first call and not changed afterwards. compute_search_keys relies on
// that, since it holds views into these strings.
const std::vector<IndexReading>& index_readings() {
  static const std::vector<IndexReading> readings = [] {
    // Reading numbers start at 1, so slot 0 stays empty and a number from the table indexes the
    // vector directly.
    std::vector<IndexReading> out(pinyin_table::reading_count() + 1);
    for (std::size_t n = 1; n < out.size(); ++n) {
      out[n].full = replace_u_umlaut_with_v(pinyin_table::reading_by_number(n));
      // next_code_point moves `end` past the first character, so the initial is cut at a character
      // boundary and not inside one.
      std::size_t end = 0;
      (void)next_code_point(out[n].full, end);
      out[n].initial = out[n].full.substr(0, end);
    }
    return out;
  }();
  return readings;
}

// Must give the same bytes as search_text_of and as the SELECT in ensure_search_index, or
// remembered keys are not recognised and rows get keys of different texts. COALESCE matters
// because joining a NULL preview would make the whole value NULL, which text_argument rejects, and
// the insert would fail.
constexpr std::string_view kSearchText =
    "CASE WHEN NEW.content_type = 'image' THEN '' ELSE NEW.content END || char(10) || COALESCE(NEW.preview, '')";

const std::string& search_index_script() {
  // IF NOT EXISTS lets the script run at every start. It also leaves an existing trigger as it is,
  // so an edit to a trigger body here does not by itself reach a database that already has that
  // trigger.
  static const std::string script = std::string(
      "CREATE TABLE IF NOT EXISTS clipboard_search (\n"
      "  record_id INTEGER PRIMARY KEY,\n"
      "  pinyin TEXT NOT NULL,\n"
      "  initials TEXT NOT NULL\n"
      ");\n"
      "CREATE TRIGGER IF NOT EXISTS clipboard_search_insert AFTER INSERT ON clipboard_history BEGIN\n"
      "  INSERT OR REPLACE INTO clipboard_search VALUES (NEW.id, search_pinyin(") + std::string(kSearchText) +
      "), search_initials(" + std::string(kSearchText) + "));\n"
      "END;\n"
      "CREATE TRIGGER IF NOT EXISTS clipboard_search_update AFTER UPDATE OF content, content_type, preview ON "
      "clipboard_history BEGIN\n"
      "  INSERT OR REPLACE INTO clipboard_search VALUES (NEW.id, search_pinyin(" + std::string(kSearchText) +
      "), search_initials(" + std::string(kSearchText) + "));\n"
      "END;\n"
      "CREATE TRIGGER IF NOT EXISTS clipboard_search_delete AFTER DELETE ON clipboard_history BEGIN\n"
      "  DELETE FROM clipboard_search WHERE record_id = OLD.id;\n"
      "END;\n";
  return script;
}

// The text of a function argument as the program reads stored text: a copy in `repaired`, with
// U+FFFD for each invalid sequence, when its bytes are not valid UTF-8 (another writer's row must
// neither fail the statement that reads it nor hide from a search). None, with the error set on the
// context, when it is not text.
std::optional<std::string_view> text_argument(sqlite3_context* ctx, sqlite3_value* value, const char* fn,
                                              std::string& repaired) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    std::string msg = std::string(fn) + ": argument is not text";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return std::nullopt;
  }
  // The text is fetched before its length, since fetching may convert the value and so change the
  // byte count. Taking the length from SQLite keeps text after an embedded zero byte.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
  if (is_valid_utf8(text)) [[likely]] return text;
  // The returned view now points into the caller's string, which must outlive it.
  repaired = utf8_lossy(text);
  return repaired;
}

void set_text_result(sqlite3_context* ctx, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. The keys live in the thread's memory,
  // which the next text overwrites.
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The keys of the last text of this thread. The triggers ask for both keys of the same text one
// after the other; each pass over a long Chinese text costs milliseconds.
struct RememberedKeys {
  std::optional<std::string> text;
  SearchKeys keys;
};

RememberedKeys& remembered_keys() {
  static PerThread<RememberedKeys> remembered;
  return remembered.get();
}

// The reference holds until this thread asks for another text, remembers other keys or forgets
// them. A hit costs one comparison of the text instead of a pass over it.
const SearchKeys& keys_of(std::string_view text) {
  RememberedKeys& r = remembered_keys();
  if (!r.text || *r.text != text) {
    r.keys = compute_search_keys(text);
    r.text = std::string(text);
  }
  return r.keys;
}

void sql_search_pinyin(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string repaired;
  auto text = text_argument(ctx, argv[0], "search_pinyin", repaired);
  if (text) set_text_result(ctx, keys_of(*text).pinyin);
}

void sql_search_initials(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string repaired;
  auto text = text_argument(ctx, argv[0], "search_initials", repaired);
  if (text) set_text_result(ctx, keys_of(*text).initials);
}

void sql_clipboard_kind(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string repaired_type, repaired_content;
  auto content_type = text_argument(ctx, argv[0], "clipboard_kind", repaired_type);
  if (!content_type) return;
  // Decided before the second argument is looked at, so an image row whose content is NULL or a
  // blob does not fail the statement.
  if (*content_type == "image") {
    sqlite3_result_text(ctx, "image", -1, SQLITE_STATIC);
    return;
  }
  auto content = text_argument(ctx, argv[1], "clipboard_kind", repaired_content);
  if (!content) return;
  std::string_view kind = clipboard_kind_of(*content_type, *content);
  // SQLITE_STATIC means no copy is made, which works because clipboard_kind_of returns views of
  // string literals. A kind built at run time would need SQLITE_TRANSIENT.
  sqlite3_result_text(ctx, kind.data(), static_cast<int>(kind.size()), SQLITE_STATIC);
}

// Folds the text but not the prefix, so the prefix must be given in lower case.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Compares exactly, so the extension must come in lower case and without its dot. An empty one
// matches nothing and gives "file".
std::string_view kind_of_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 12> kVideo = {"mp4", "avi", "mkv", "mov", "wmv",  "flv",
                                                              "webm", "m4v", "mpg", "mpeg", "3gp", "ts"};
  static constexpr std::array<std::string_view, 12> kAudio = {"mp3", "wav", "flac", "aac", "ogg", "m4a",
                                                              "wma", "opus", "aif", "aiff", "mid", "midi"};
  static constexpr std::array<std::string_view, 10> kImage = {"png", "jpg", "jpeg", "gif", "bmp",
                                                              "webp", "ico", "svg", "tif", "tiff"};
  for (auto e : kVideo) if (e == ext) return "video";
  for (auto e : kAudio) if (e == ext) return "audio";
  for (auto e : kImage) if (e == ext) return "image";
  return "file";
}

}  // namespace

// Both keys grow side by side, one character at a time. For "A长" the pinyin key is "a" and then a
// group with the choices chang and zhang, while the initials key is "a" and then a group with c
// and z.
SearchKeys compute_search_keys(std::string_view text) {
  const auto& readings = index_readings();
  SearchKeys keys;
  keys.pinyin.reserve(text.size());
  keys.initials.reserve(text.size());
  // Kept outside the loop so that their storage is reused from one character to the next.
  std::vector<std::string_view> full, initials;
  std::string lower;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      char c = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      // Goes through append_literal because a control character in the text may equal a marker
      // byte. Written bare, it would be read as the start or end of a group.
      search_key::append_literal(keys.pinyin, std::string_view(&c, 1));
      search_key::append_literal(keys.initials, std::string_view(&c, 1));
      ++pos;
      continue;
    }
    // Stored bytes that are not UTF-8 read as the row is shown: one U+FFFD for each invalid sequence.
    char32_t cp = next_code_point_whole(text, pos);
    if (auto numbers = pinyin_table::readings_of(cp); !numbers.empty()) {
      // Every reading of the character, and each distinct first letter of them.
      full.clear();
      initials.clear();
      for (std::uint16_t n : numbers) {
        full.push_back(readings[n].full);
        if (std::find(initials.begin(), initials.end(), readings[n].initial) == initials.end())
          initials.push_back(readings[n].initial);
      }
      search_key::append_choices(keys.pinyin, full);
      // When all readings begin alike, one initial is left and append_choices writes it plainly,
      // without a group. Readings hao and he would give two pinyin choices but the single initial
      // h.
      search_key::append_choices(keys.initials, initials);
      continue;
    }
    lower.clear();
    append_lower_code_point(lower, cp);
    keys.pinyin += lower;  // no marker byte: they are all ASCII
    keys.initials += lower;
  }
  return keys;
}

bool has_character_with_reading(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A byte below 0x80 is a whole character in UTF-8, so it can be stepped over without a table
    // lookup.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!pinyin_table::readings_of(next_code_point_whole(text, pos)).empty()) return true;
  }
  return false;
}

// Content "abc" with preview "ab" gives "abc", a line feed and "ab"; an image gives the line feed
// and its preview. The line feed stays even when both sides are empty, as in the triggers'
// expression.
std::string search_text_of(std::string_view content_type, std::string_view content, std::string_view preview) {
  std::string text(content_type == "image" ? std::string_view{} : content);
  text += '\n';
  text += preview;
  return text;
}

// The text must be what search_text_of gives for the row. A different text merely misses and is
// computed again, but wrong keys under the right text would be stored, since keys_of compares the
// text alone. Text with invalid UTF-8 misses too, because the SQL functions look up its repaired
// copy.
void remember_search_keys(std::string text, SearchKeys keys) {
  RememberedKeys& r = remembered_keys();
  r.text = std::move(text);
  r.keys = std::move(keys);
}

void forget_search_keys() { remembered_keys() = {}; }

// Searching by bytes cannot hit the middle of another character in valid UTF-8. "lüe" becomes
// "lve", one byte shorter; a capital "Ü" is left alone.
std::string replace_u_umlaut_with_v(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t hit = text.find(kUUmlaut, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, hit - pos));
    out.push_back('v');
    pos = hit + kUUmlaut.size();
  }
  return out;
}

// For files the first path alone decides: a list of "/a/Clip.MP4" and "/a/notes.txt" is "video".
// An unknown content type counts as text, and a file list that cannot be read counts as "file".
std::string_view clipboard_kind_of(std::string_view content_type, std::string_view content) {
  if (content_type == "image") return "image";
  if (content_type == "text") {
    // The prefixes are ASCII, so comparing bytes equals comparing the first 8 characters.
    return starts_with_ascii_nocase(content, "http://") || starts_with_ascii_nocase(content, "https://") ? "link"
                                                                                                          : "text";
  }
  if (content_type != "files") return "text";
  auto json = parse_json(content);
  if (json.is_discarded() || !json.is_object()) return "file";
  auto paths = json.find("paths");
  // The order of the tests matters: front() must not be called on an empty array, and get would
  // throw on an element that is not a string.
  if (paths == json.end() || !paths->is_array() || paths->empty() || !paths->front().is_string()) return "file";
  std::string first = paths->front().get<std::string>();
  for (char& c : first) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Takes the last dot of the whole path, so "/a.b/readme" yields "b/readme", which is in no list
  // and ends as "file".
  std::size_t dot = first.rfind('.');
  std::string_view ext = dot == std::string::npos ? std::string_view{} : std::string_view(first).substr(dot + 1);
  return kind_of_extension(ext);
}

DbResult<void> register_search_functions(Database& db) {
  // SQLITE_DETERMINISTIC holds because the result depends on the arguments alone; the remembered
  // keys just save work. SQLITE_INNOCUOUS lets triggers call the functions even where the schema
  // is not trusted.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  struct Fn {
    const char* name;
    int args;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
  };
  // The callbacks index argv without looking at the count, so each count here must cover what its
  // callback reads. SQLite refuses calls with another number of arguments.
  for (const Fn& fn : {Fn{"search_pinyin", 1, sql_search_pinyin}, Fn{"search_initials", 1, sql_search_initials},
                       Fn{"clipboard_kind", 2, sql_clipboard_kind}}) {
    int rc = sqlite3_create_function_v2(db.handle(), fn.name, fn.args, kFlags, nullptr, fn.call, nullptr, nullptr,
                                        nullptr);
    if (rc != SQLITE_OK) return std::unexpected(format_db_error(db.last_error()));
  }
  return {};
}

DbResult<void> ensure_search_index(Database& db) {
  if (auto done = db.execute_batch(search_index_script()); !done) return done;
  // The query needs no offset, because a row that has been given keys no longer matches it. With
  // 450 rows missing, the batches hold 200, 200 and 50.
  return apply_in_batches(
      db,
      "SELECT h.id, CASE WHEN h.content_type = 'image' THEN '' ELSE h.content END || char(10) || "
      "COALESCE(h.preview, '') FROM clipboard_history h LEFT JOIN clipboard_search s ON s.record_id = h.id "
      "WHERE s.record_id IS NULL LIMIT 200",
      [&](const IdTextRow& row) {
        // Calls compute_search_keys directly and not keys_of, so the backfill leaves the thread's
        // remembered keys in place.
        SearchKeys keys = compute_search_keys(row.text);
        return db.execute("INSERT OR REPLACE INTO clipboard_search VALUES (?1, ?2, ?3)", row.id, keys.pinyin,
                          keys.initials);
      });
}

}  // namespace vexlo
