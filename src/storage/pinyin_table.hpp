#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The generated table of default Mandarin readings (tools/gen_pinyin_table.py).
namespace vexlo::pinyin_table {

// Reading number of a code point, 0 when it has no reading.
std::uint16_t reading_number(char32_t cp);

// Plain reading (lower-case, no tone marks, "ü" as such) of a number from 1 to reading_count().
std::string_view reading_by_number(std::size_t number);

std::size_t reading_count();

}  // namespace vexlo::pinyin_table
