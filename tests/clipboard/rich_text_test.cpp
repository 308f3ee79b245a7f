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
      {"{\\rtf1 \\u20013?}", "\u4E2D?"},
      {"{\\rtf1 \\u-25896 ?}", "\u9AD8"},
      {"{\\rtf1\\uc1 x}", "x"},
      {"{\\rtf1 caf\\'e9}", "caf\u00E9"},
      {"{\\rtf1 a\\'zzb}", "ab"},
      {"{\\rtf1{\\*\\unknowndest kept}}", "kept"},
      {"{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
      {"{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
      {"{\\rtf1 a\\~b\\-c}", "a\u00A0bc"},
      {"{\\rtf1 a\\par\\par\\par b}", "a\n\n\nb"},
      {"{\\rtf1 end\\", "end"},
      {"{\\rtf1 \\u55296 ?x}", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtf_to_plain_text(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace vexlo
