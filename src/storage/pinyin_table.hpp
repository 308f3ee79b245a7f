#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The generated table of Mandarin readings (tools/gen_pinyin_table.mjs), the same the web UI's
// pinyin library gives.
namespace vexlo::pinyin_table {

// The reading numbers of a code point, its default reading first; empty when it has no reading.
std::span<const std::uint16_t> readings_of(char32_t cp);

// Plain reading (lower-case, no tone marks, "ü" as such) of a number from 1 to reading_count().
std::string_view reading_by_number(std::size_t number);

std::size_t reading_count();

}  // namespace vexlo::pinyin_table
