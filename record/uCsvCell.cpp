#include "record/uCsvCell.h"

namespace {

// The first characters with which a spreadsheet program takes a cell for a formula (or, for tab
// and carriage return, moves it to a field where it is one).
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

}  // namespace

std::string CsvCell(std::string_view text) {
  const bool formula = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
  std::string cell(formula ? 1 : 0, '\'');
  cell.append(text);
  const bool quoted = cell.find_first_of(",\"\n\r") != std::string::npos ||
                      (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
  if (!quoted) return cell;
  std::string out = "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}
