#pragma once
// Letter case in paths as the Windows file system ignores it: two names are one when they are equal
// after each UTF-16 unit is upper-cased on its own, one to one (no unit becomes two, no language's
// rules). Every letter that has case counts: Latin with marks, Greek, Cyrillic and the rest, not only
// A to Z. The key may fold a little more than a volume's table does (a letter newer than the table, a
// title-case letter), never less: two spellings the file system finds as one always get one key, so a
// guard that asks "is this folder inside that one" errs towards keeping.
#include <string>
#include <string_view>

namespace vexlo {

// The UTF-8 text with every unit upper-cased that way: by path_upcase_unit, on Windows after the
// system's own table (so that whatever either maps is one).
std::string path_case_key(std::string_view utf8);

// The simple upper case of one UTF-16 unit as Windows' ordinal rule has it: Unicode's simple upper-case
// mapping of the unit, except that the dotless i (U+0131) and the long s (U+017F) stay as they are ("ı"
// is not "I", nor "ſ" "S"). Surrogates stay as they are.
char16_t path_upcase_unit(char16_t unit);

}  // namespace vexlo
