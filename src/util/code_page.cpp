#include "util/code_page.hpp"

#include <cstdint>
#include <vector>

#include "util/text_case.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/ucnv.h>

#include <map>
#include <memory>
#endif

namespace vexlo {

namespace {

// What a decoded unit becomes: the platforms' tables give undefined bytes different substitutes,
// control characters or private-use characters, so all of these read as U+FFFD.
char32_t settled(char32_t c) {
  return c == 0x1A || (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF) ? U'\uFFFD' : c;
}

void append_utf16_units(std::string& out, const char16_t* units, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, U'\uFFFD');
    } else {
      append_utf8(out, settled(unit));
    }
  }
}

#ifdef _WIN32

// One piece of the page's text to UTF-16; false when the page does not define it.
bool decode_piece(UINT page, std::string_view piece, std::u16string& units) {
  int needed = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, piece.data(), static_cast<int>(piece.size()), nullptr, 0);
  if (needed <= 0) return false;
  units.resize(static_cast<std::size_t>(needed));
  return MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, piece.data(), static_cast<int>(piece.size()),
                             reinterpret_cast<wchar_t*>(units.data()), needed) == needed;
}

void append_in_page(std::string& out, int code_page, std::string_view bytes) {
  UINT page = code_page > 0 && IsValidCodePage(static_cast<UINT>(code_page)) ? static_cast<UINT>(code_page) : 1252;
  std::u16string units;
  if (bytes.size() < 0x7fffffff && decode_piece(page, bytes, units)) {
    append_utf16_units(out, units.data(), units.size());
    return;
  }
  // Something in the run is undefined: character by character, each failure one U+FFFD.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = 1;
    auto lead = static_cast<BYTE>(bytes[at]);
    if (IsDBCSLeadByteEx(page, lead) && at + 1 < bytes.size()) {
      // A byte below 0x40 is no second byte in any of these pages: it stands on its own, as in ICU.
      if (static_cast<unsigned char>(bytes[at + 1]) >= 0x40) length = 2;
    }
    if (decode_piece(page, bytes.substr(at, length), units)) {
      append_utf16_units(out, units.data(), units.size());
    } else {
      append_utf8(out, U'\uFFFD');
    }
    at += length;
  }
}

#else

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(int code_page) {
  std::vector<std::string> names;
  if (code_page == 10000) names.push_back("macintosh");
  for (const char* prefix : {"windows-", "cp", "ibm-"}) names.push_back(prefix + std::to_string(code_page));
  for (const auto& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_SUCCESS(status) && converter) return converter;
  }
  return nullptr;
}

// Converters by code page, opened once per thread; a page ICU does not know is Windows-1252's.
UConverter* converter_for(int code_page) {
  thread_local std::map<int, Converter> open;
  auto it = open.find(code_page);
  if (it != open.end()) return it->second.get();
  Converter converter = open_converter(code_page);
  if (!converter && code_page != 1252) converter = open_converter(1252);
  return open.emplace(code_page, std::move(converter)).first->second.get();
}

void append_in_page(std::string& out, int code_page, std::string_view bytes) {
  UConverter* converter = converter_for(code_page);
  if (converter == nullptr || bytes.size() > 0x3fffffff) {
    for (unsigned char b : bytes) append_utf8(out, settled(b));
    return;
  }
  ucnv_reset(converter);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> units(bytes.size() * 2 + 2);
  status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) {
    append_utf8(out, U'\uFFFD');
    return;
  }
  append_utf16_units(out, reinterpret_cast<const char16_t*>(units.data()), static_cast<std::size_t>(length));
}

#endif

}  // namespace

void append_code_page_text(std::string& out, int code_page, std::string_view bytes) {
  if (bytes.empty()) return;
  if (code_page == 65001) {
    // UTF-8 by the program's own decoder on both platforms.
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point_whole(bytes, pos));
    return;
  }
  append_in_page(out, code_page, bytes);
}

}  // namespace vexlo
