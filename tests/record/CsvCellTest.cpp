#include "record/uCsvCell.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(CsvCell, QuotesWhereNeededAndGuardsFormulas) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"a, b", "\"a, b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" padded", "\" padded\""},
      {"padded ", "\"padded \""},
      {"Grüße", "Grüße"},
      // A spreadsheet runs these as formulas, or moves a tab or CR cell into a formula field.
      {"=1+1", "'=1+1"},
      {"+41 79", "'+41 79"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      // Only the first character counts.
      {"a=b", "a=b"},
      {"1-2", "1-2"},
      {"'=x", "'=x"}};
  for (const auto& [text, cell] : cases) EXPECT_EQ(CsvCell(text), cell) << text;
}
