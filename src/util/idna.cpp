#include "util/idna.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <cstdint>
#include <string_view>

namespace vexlo {

namespace {

// UTS #46 as the URL Standard runs it: nontransitional, with the Bidi and ContextJ checks and without
// the STD3 rules. There is no IDNA2008 validity filter: symbol and emoji labels are hosts like any other.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &error);
    return U_SUCCESS(error) ? opened : nullptr;
  }();
  return idna;
}

// The Standard turns CheckHyphens and VerifyDnsLength off; ICU reports those findings all the same.
constexpr std::uint32_t kNotErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Without CheckHyphens a label may still not begin with "xn--" once decoded ("xn--xn---epa" is "xn--é").
// ICU reports that only as a hyphen finding, which is otherwise no error here: decode and look.
bool decodes_to_ace_prefix(const UIDNA* idna, const std::string& ascii) {
  if (ascii.size() > INT32_MAX / 4) return true;
  std::string unicode(ascii.size() * 4, '\0');  // a code point per ASCII byte at most, 4 bytes each
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  const std::int32_t length = uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<std::int32_t>(ascii.size()),
                                                      unicode.data(), static_cast<std::int32_t>(unicode.size()),
                                                      &info, &error);
  if (U_FAILURE(error)) return true;
  std::string_view rest(unicode.data(), static_cast<std::size_t>(length));
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('.', at);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(at, end - at).starts_with("xn--")) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.empty() || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    const std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                       out.data(), static_cast<std::int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(error) || (info.errors & ~kNotErrors) != 0 || length <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && decodes_to_ace_prefix(idna, out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace vexlo
