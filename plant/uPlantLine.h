// A record line as a row of the plant database: its id, the whole line for the jsonb column, and
// the values of the columns that reports and queries filter on, taken from the line. A line that
// is not a JSON object, or that PostgreSQL's jsonb would refuse, is no row: the reason says why.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The columns of travik_update in the order of TPlantRow::values, "id" and "line" first.
const std::vector<std::string>& PlantColumns();

struct TPlantRow {
  std::vector<std::optional<std::string>> values;  // as text, nullopt for NULL
  const std::string& Id() const { return *values[0]; }
};

// The row of `line` (without its line end), or the reason in `sReason` why it is none.
std::optional<TPlantRow> PlantRowOf(std::string_view line, std::string& sReason);

// The id of a line written before lines had one: a name-based UUID (version 5) of its bytes in
// the project's own namespace, so that the same old line always gets the same id.
std::string NameBasedLineId(std::string_view line);
