#include <gtest/gtest.h>

#include <string>

#include "firmware/uFileText.h"

namespace {

TEST(DisplayTextTest, TextStaysAndOtherBytesAreShownAsHex) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"update.txt", "update.txt"},
      {"/tmp/Übergabe/prüfung €.txt", "/tmp/Übergabe/prüfung €.txt"},
      {"\xF0\x9F\x93\x81.txt", "\xF0\x9F\x93\x81.txt"},
      // Latin-1 bytes, as a name written on another system.
      {"upd\xE4te.txt", "upd\\xE4te.txt"},
      {"tab\tnew\nline\x7F", "tab\\x09new\\x0Aline\\x7F"},
      {"\x80 stray", "\\x80 stray"},
      {"\xC3", "\\xC3"},                             // a sequence cut short at the end
      {"\xC0\xAF", "\\xC0\\xAF"},                    // over-long form of "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xE2\x82"
       "x",
       "\\xE2\\x82x"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayText(c.text), c.shown) << c.shown;
  }
  EXPECT_EQ(DisplayFileName("upd\xE4te.txt"), "\"upd\\xE4te.txt\"");
}

}  // namespace
