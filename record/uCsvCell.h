// One cell of a CSV file (RFC 4180) that a spreadsheet program opens: the station window's summary
// and travik-record's export write their cells with it. Record texts come from outside (a port's
// name, an operator text, a file name), so a cell that a spreadsheet would run as a formula is
// turned into plain text.
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) as one cell: a leading `'` when it begins with `=`, `+`, `-`, `@`, a tab or a
// carriage return; then quoted, its quotes doubled, when it holds a comma, a quote or a line end,
// or begins or ends with a blank.
std::string CsvCell(std::string_view text);
