#pragma once
// The form of the pinyin and initials search keys, and the test of a search term against one.
//
// A key is a text read character by character. A character with several readings (长: chang,
// zhang) is written as a group: "\x01", its readings separated by "\x02", then "\x03"; the
// readings of a key are every text made by taking one reading of each group. A literal byte 0x01
// to 0x04 of the text is written "\x04" and the byte. A term is found in a key when it lies within
// one of its readings, so 长城 is found by changcheng and by zhangcheng. The web UI writes and
// tests its keys the same way (ui/src/search/searchKey.ts).
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::search_key {

constexpr char kGroupOpen = '\x01';
constexpr char kGroupNext = '\x02';
constexpr char kGroupClose = '\x03';
constexpr char kEscape = '\x04';

// Appends text that stands for itself.
void append_literal(std::string& key, std::string_view text);
// Appends one character's readings: itself when there is one, a group when there are several.
void append_choices(std::string& key, const std::vector<std::string_view>& choices);

// Whether the bytes of the needle occur in the haystack, as they stand.
bool contains_bytes(std::string_view haystack, std::string_view needle);

// Whether the term lies within one of the key's readings.
bool contains(std::string_view key, std::string_view term);
// The cheap part of that test: true only when the term is found, false when it may still be.
bool contains_quickly(std::string_view key, std::string_view term);
// The rest of it, once contains_quickly said no: the answer of contains.
bool contains_slowly(std::string_view key, std::string_view term);

// The reading made of each group's first choice (the default readings), literal bytes as they are.
std::string first_reading(std::string_view key);

// A text that holds every 1- to 3-byte piece of every reading of the key, for the gram index:
// the reading made of each group's first choice, then, after line feeds, each other choice with
// the two bytes that can stand on either side of it. Pieces across a line feed are never asked for,
// since search terms hold no white space.
std::string gram_text(std::string_view key);

// Calls emit(piece) for each run of letters a to z of one of the lengths (1 to 63) that lies within
// one of the key's readings, some more than once. False when the readings through one place branch
// too often for all of them to be listed (a long run of characters with several readings each): some
// were left out.
bool each_letter_piece(std::string_view key, std::span<const std::size_t> lengths,
                       const std::function<void(std::string_view)>& emit);

}  // namespace vexlo::search_key
