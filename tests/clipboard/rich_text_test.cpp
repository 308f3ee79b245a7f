#include <gtest/gtest.h>

#include "clipboard/rich_text.hpp"

namespace vexlo {
namespace {

struct Case {
  const char* input;
  const char* want;
};

TEST(RichText, HtmlToPlainText) {
  const Case cases[] = {
      {"<p>One</p><p>Two</p>", "One\n\nTwo"},
      {"a<br/>b", "a\nb"},
      {"a</BR>b", "a\nb"},
      {"A<div>\n\n\n\nX", "A\n\nX"},
      {"<style>p{color:red}</style>Hi", "Hi"},
      {"keep<script>var a = 1; dropped", "keep"},
      {"before<unclosed", "before"},
      {"&lt;&gt;&amp;", "<>&"},
      {"x&nbsp;y", "x\u00A0y"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&AMP;", "&AMP;"},
      {"&bogus;", "&bogus;"},
      {"&#xD800;", "&#xD800;"},
      {"&#1234567890123;", "&#1234567890123;"},
      {"a & b", "a & b"},
      {"x<!-- note -->y<!DOCTYPE html>z<?xml version=\"1.0\"?>w", "xyzw"},
      {"<td>a</td><td>b</td><span>c</span>", "abc"},
      {"<a href=\"x>y\">link</a>", "y\">link"},
      {"  <p>  spaced  </p>  ", "spaced"},
      {"<img src=\"a.png\">", ""},
      {"<LI>one<li>two", "one\ntwo"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_plain_text(c.input), c.want) << c.input;
}

TEST(RichText, RtfToPlainText) {
  const Case cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello\\par World}", "Hello\nWorld"},
      {"{\\rtf1{\\*\\generator Writer 1.0;}{\\info{\\title T}\\author A}Text}", "Text"},
      {"{\\rtf1{\\info{\\title T}\\doccomm x}After}", "After"},
      {"{\\rtf1 \\u20013 ?}", "\u4E2D"},
      {"{\\rtf1 \\u20013\\'3f}", "\u4E2D"},
      {"{\\rtf1 \\u20013?}", "\u4E2D"},  // the "?" is the one fallback character
      {"{\\rtf1 \\u-25896 ?}", "\u9AD8"},
      {"{\\rtf1\\uc1 x}", "x"},
      {"{\\rtf1 caf\\'e9}", "caf\u00E9"},
      {"{\\rtf1 a\\'zzb}", "ab"},
      {"{\\rtf1{\\*\\unknowndest dropped}kept}", "kept"},  // readers leave out ignorable groups they do not know
      {"{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
      {"{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
      {"{\\rtf1 a\\~b\\-c}", "a\u00A0bc"},
      {"{\\rtf1 a\\par\\par\\par b}", "a\n\n\nb"},
      {"{\\rtf1 end\\", "end"},
      {"{\\rtf1 \\u55296 ?x}", "x"},
      {"{\\rtf1 \\ldblquote Hi\\rdblquote  \\lquote a\\rquote  1\\endash 2\\emdash 3 \\bullet  x}",
       "\u201CHi\u201D \u2018a\u2019 1\u20132\u20143 \u2022 x"},
      {"{\\rtf1 {\\*\\bullet}y}", "y"},  // an ignorable group stays out, whatever word starts it
  };
  for (const Case& c : cases) EXPECT_EQ(rtf_to_plain_text(c.input), c.want) << c.input;
}

// Documents in the shapes word processors write, one fault each.
TEST(RichText, RtfDocumentsAsWordProcessorsWriteThem) {
  const Case cases[] = {
      // Chinese as code-page bytes: the document's code page, and a font's character set.
      {"{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"
       "\\viewkind4\\uc1\\pard\\f0\\fs20\\'d6\\'d0\\'ce\\'c4\\par}",
       "\u4E2D\u6587"},
      {"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset134 SimSun;}}"
       "\\f0 caf\\'e9 {\\f1 \\'d6\\'d0}\\f1\\'b9\\'fa}",
       "caf\u00E9 \u4E2D\u56FD"},
      {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fnil\\fcharset128 MS Gothic;}}\\f0 \\'83e\\'83X\\'83g}",
       "\u30C6\u30B9\u30C8"},  // Shift-JIS second bytes written as plain letters
      // Windows-1252 quotes, euro sign and dashes.
      {"{\\rtf1\\ansi\\ansicpg1252 \\'93Hi\\'94 \\'80 5 \\'96 x\\'97y \\'85}", "\u201CHi\u201D \u20AC 5 \u2013 x\u2014y \u2026"},
      {"{\\rtf1\\ansi \\'91a\\'92}", "\u2018a\u2019"},  // no \\ansicpg: Windows-1252
      // \\uN with the \\ucN fallback count, and characters beyond the BMP as surrogate pairs.
      {"{\\rtf1\\uc2 \\u20013\\'d6\\'d0!}", "\u4E2D!"},
      {"{\\rtf1\\uc0 \\u20013 x}", "\u4E2Dx"},
      {"{\\rtf1 {\\uc2 \\u20013??}\\u20013?b}", "\u4E2D\u4E2Db"},
      {"{\\rtf1 \\u-10179?\\u-8704?!}", "\U0001F600!"},
      {"{\\rtf1 \\u55357?x}", "x"},  // a lone high surrogate
      {"{\\rtf1{\\upr{\\'d6\\'d0}{\\*\\ud{\\u20013?}}}}", "\u4E2D"},
      // Destinations that are not body text.
      {"{\\rtf1 See {\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}{\\fldrslt{\\ul here}}}.}", "See here."},
      {"{\\rtf1 {\\field{\\fldinst PAGE }{\\fldrslt 3}}}", "3"},
      {"{\\rtf1 a{\\v hidden}b\\v c\\v0 d}", "abd"},
      {"{\\rtf1 {\\header Page head\\par}{\\footerr foot}{\\headerf first}Body}", "Body"},
      {"{\\rtf1 {\\object\\objemb{\\*\\objclass Paint.Picture}{\\*\\objdata 01050000}{\\result{\\pict\\wmetafile8 0102}}}After}",
       "After"},
      // An object shows its \\result: the text of its last rendering stays, its data and pictures do not.
      {"{\\rtf1 Before {\\object\\objemb\\objw2000{\\*\\objclass Excel.Sheet.12}{\\*\\objdata 0105 Cell}"
       "{\\result{\\pict\\wmetafile8 0102}{\\pard Q1 \\endash  42\\par}}}After}",
       "Before Q1 \u2013 42\nAfter"},
      {"{\\rtf1 {\\object{\\*\\objdata x}{\\*\\result shown}}}", "shown"},
      {"{\\rtf1 x{\\*\\bkmkstart _GoBack}{\\*\\bkmkend _GoBack}y{\\nonshppict{\\pict 00ff}}}", "xy"},
      {"{\\rtf1 a\\bin3 {}\\b}", "ab"},  // raw bytes after \\bin are never syntax
      {"{\\rtf1 {\\pict\\bin4 }}}}}z}", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtf_to_plain_text(c.input), c.want) << c.input;

  // Nesting far beyond any writer's still reads the text, and closes back out to the body.
  const std::string deep = std::string(100'000, '{') + "\\v x" + std::string(100'000, '}') + "y";
  EXPECT_EQ(rtf_to_plain_text("{\\rtf1 " + deep + "}"), "y");
  EXPECT_EQ(rtf_to_plain_text("{\\rtf1 " + std::string(5000, '{') + "a" + std::string(5000, '}') + "b}"), "ab");
}

}  // namespace
}  // namespace vexlo
