#pragma once
// Character properties from tables generated out of the Unicode Character Database
// (tools/gen_unicode_tables.py), so every platform maps and classifies text the same way.
#include <string_view>

namespace vexlo::unicode_tables {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The lower-case mapping of a code point taken alone (one or more code points), or empty when it has
// none. `single` holds a one-code-point mapping, which the result then views.
std::u32string_view lower_mapping(char32_t cp, char32_t& single);
// Whether the code point has a lower-case mapping (a quick test for the common case that it has none).
bool has_lower_mapping(char32_t cp);

bool is_white_space(char32_t cp);     // White_Space
bool is_cased(char32_t cp);           // Cased
bool is_case_ignorable(char32_t cp);  // Case_Ignorable

}  // namespace vexlo::unicode_tables
