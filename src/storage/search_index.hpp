#pragma once
// The pinyin search index of the history (table clipboard_search, kept by triggers) and the SQL
// functions search_pinyin, search_initials and clipboard_kind.
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace vexlo {

struct SearchKeys {
  std::string pinyin;    // full readings, e.g. "zhongwen" for 中文
  std::string initials;  // first letters of the readings, e.g. "zw"
};

// Both keys of a text in one pass, in the form of storage/search_key.hpp. Han characters with a
// reading give their plain readings ("ü" written "v"), all of them where there are several (长:
// chang and zhang), and their distinct first letters; every other code point gives its full
// Unicode lower-case mapping. No separators. Bytes that are not UTF-8 give the keys of the text as
// it is read (utf8_lossy).
SearchKeys compute_search_keys(std::string_view text);

// Whether the text holds a Han character that has a reading: keys write such a character as its
// readings only, so a term that holds one is never found in keys made by this version.
bool has_character_with_reading(std::string_view text);

// The text a row's keys are computed from: the content (none for an image), a line feed, the preview.
std::string search_text_of(std::string_view content_type, std::string_view content, std::string_view preview);

// Keeps the keys of one text for the calling thread, until the next text or forget_search_keys:
// search_pinyin and search_initials called on that text then give them without computing them
// again. So a capture computes a long text's keys before it takes the database lock, and the
// insert trigger only copies them.
void remember_search_keys(std::string text, SearchKeys keys);
void forget_search_keys();

// A copy of the text with every "ü" (U+00FC) written "v", as the index writes it.
std::string replace_u_umlaut_with_v(std::string_view text);

// The finer kind of an entry: "text", "link", "image", "video", "audio" or "file".
std::string_view clipboard_kind_of(std::string_view content_type, std::string_view content);

// Registers search_pinyin(1), search_initials(1) and clipboard_kind(2) on the connection: UTF-8,
// deterministic and innocuous. A non-text or non-UTF-8 argument makes the calling statement fail.
DbResult<void> register_search_functions(Database& db);

// Creates clipboard_search and its three triggers, then indexes every history row that has no
// search row yet, 200 rows per transaction.
DbResult<void> ensure_search_index(Database& db);

}  // namespace vexlo
