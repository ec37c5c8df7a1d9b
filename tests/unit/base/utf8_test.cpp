// The one UTF-8 decoder: every byte that does not begin a valid character
// is one U+FFFD, whatever sequence it broke (the rule stored clip data
// names are made with).
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/unicode.h"

namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD in UTF-8

struct Case {
  const char* what;
  std::string bytes;
  std::string text;  // what utf8_lossy makes of it
};

const Case kCases[] = {
    {"empty", "", ""},
    {"valid 1-4 bytes", "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x8E\xAE",
     "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
    {"real U+FFFD stays", "x" R "y", "x" R "y"},
    {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"2-byte cut at the end", "a\xC3", "a" R},
    {"2-byte cut by ASCII", "\xC3z", R "z"},
    {"3-byte cut at the end", "a\xE2\x82", "a" R R},
    {"3-byte cut by ASCII", "\xE2\x82z", R R "z"},
    {"4-byte cut at the end", "\xF0\x9F\x8E", R R R},
    {"4-byte cut by ASCII", "\xF0\x9F\x8Ez", R R R "z"},
    {"4-byte cut by a valid character", "\xF0\x9F\xC3\xB1", R R "\xC3\xB1"},
    {"overlong 2-byte (C0, C1)", "\xC0\xAF\xC1\xBF", R R R R},
    {"overlong 3-byte", "\xE0\x80\xAF", R R R},
    {"overlong 4-byte", "\xF0\x80\x80\xAF", R R R R},
    {"surrogate D800", "\xED\xA0\x80", R R R},
    {"surrogate DFFF", "\xED\xBF\xBF", R R R},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R R R R},
    {"lead F5", "\xF5\x80\x80\x80", R R R R},
    {"FE and FF", "\xFE\xFF", R R},
    {"lone continuation bytes", "a\x80\xBFz", "a" R R "z"},
    {"largest code points", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
     "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
};

TEST(Utf8, BrokenSequencesTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tlv::utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(tlv::utf8_valid(c.bytes), c.bytes == c.text);
    // Decoding step by step gives the same characters, re-encoded.
    std::string again;
    std::size_t pos = 0;
    while (pos < c.bytes.size()) tlv::utf8_append(again, tlv::utf8_decode(c.bytes, pos));
    EXPECT_EQ(again, c.text);
  }
}

TEST(Utf8, TheTextHelpersShareTheRule) {
  // Each broken byte counts as one character and keeps its place.
  EXPECT_EQ(tlv::first_chars("\xE2\x82z", 2), "\xE2\x82");
  EXPECT_EQ(tlv::first_chars("\xF0\x9F\x8E\xAEz", 1), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(tlv::unicode::to_lower("\xE2\x82\xC3\x91"), "\xE2\x82\xC3\xB1");  // kept as it is
  EXPECT_EQ(tlv::unicode::trim(" \xE2\x82 "), "\xE2\x82");
}

// Data file names are slugs: one "_" a broken byte, also after utf8_lossy,
// and so it must stay for the files stored under those names to be found.
// A decoder that gave one U+FFFD a maximal subpart would make "a_b" of the
// first.
TEST(Utf8, SlugsOfBrokenNamesKeepOneBlankPerByte) {
  struct Slug {
    std::string name, slug;
  };
  const Slug slugs[] = {
      {"a\xE2\x82"
       "b",
       "a__b"},
      {"a\xF0\x9F\x8E"
       "b",
       "a___b"},
      {"a\xED\xA0\x80"
       "b",
       "a___b"},
      {"a\xFF\xFE"
       "b",
       "a__b"},
      {"a" R "b", "a_b"},
  };
  for (const Slug& s : slugs) {
    EXPECT_EQ(tlv::file_slug(s.name), s.slug) << s.name;
    EXPECT_EQ(tlv::file_slug(tlv::utf8_lossy(s.name)), s.slug) << s.name;
  }
}

#undef R

}  // namespace
