/*
 * Turns the text of one record line into the text values of a database row, or into the reason why
 * it is none. PlantRowOf parses the line, refuses what jsonb could not take, settles the id, then
 * picks the column values through the small helpers. A defect that spoils the whole line refuses
 * it, while a missing or odd value of a single column only becomes NULL there, since the line
 * column still holds it. PlantColumns and the row's values are matched by position alone.
 */
#include "plant/uPlantLine.h"

#include <QByteArray>
#include <QUuid>
#include <cctype>
#include <chrono>

#include "record/uJsonLine.h"

namespace {

// The namespace of the name-based ids of the Travik update record.
const QUuid kLineNamespace(QStringLiteral("{3c5e8a41-6f2d-4b97-a0c8-d71e94b2f605}"));

bool HoldsNul(const TJson& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.find('\0') != std::string::npos || HoldsNul(member)) return true;
    }
  }
  if (value.is_array()) {
    for (const TJson& item : value) {
      if (HoldsNul(item)) return true;
    }
  }
  return false;
}

// Takes only the plain form without braces, with hex digits in either case; the version and
// variant digits are not looked at. The cast matters because isxdigit is undefined for a negative
// char, which a byte of UTF-8 text can be.
bool IsUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool bHyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (bHyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

// -1 when one of the characters is no digit, so a sign or a blank is refused too: "07" gives 7,
// "+7" gives -1. The caller must make sure that at + count lies within the text.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The record's times, "2026-12-16T07:10:03.250Z", for a timestamptz column; anything else, which
// the server would refuse and so lose the whole batch, is NULL there (and stays in the line).
std::optional<std::string> Time(const TJson& object, const char* key) {
  const std::optional<std::string> text = JsonString(object, key);
  if (!text || text->size() != 24 || (*text)[4] != '-' || (*text)[7] != '-' || (*text)[10] != 'T' ||
      (*text)[13] != ':' || (*text)[16] != ':' || (*text)[19] != '.' || (*text)[23] != 'Z') {
    return std::nullopt;
  }
  const int year = Digits(*text, 0, 4);
  const int month = Digits(*text, 5, 2);
  const int day = Digits(*text, 8, 2);
  // Can be built from numbers that are no date; ok() tells afterwards. 2026-02-30 has two digits
  // in each place and is refused only by that.
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The upper limits alone would let the -1 of Digits pass, hence the tests below zero. Hour 24
  // and second 60 give NULL as well.
  if (year < 1 || month < 1 || day < 1 || !date.ok() || Digits(*text, 11, 2) > 23 ||
      Digits(*text, 14, 2) > 59 || Digits(*text, 17, 2) > 59 || Digits(*text, 20, 3) < 0 ||
      Digits(*text, 11, 2) < 0 || Digits(*text, 14, 2) < 0 || Digits(*text, 17, 2) < 0) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> Int(const TJson& object, const char* key) {
  const std::optional<std::int64_t> value = JsonInt64(object, key);
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

// For the integer columns: a number beyond int's range, such as 3000000000, becomes NULL instead
// of a value that the column would refuse.
std::optional<std::string> SmallInt(const TJson& object, const char* key) {
  const std::optional<int> value = JsonInt(object, key);
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

// Only a JSON boolean counts; the text "true" or the number 1 gives NULL.
std::optional<std::string> Bool(const TJson& object, const char* key) {
  const TJson* value = JsonMember(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>() ? "true" : "false";
}

// A missing or wrongly typed group gives the shared empty object, so that its members are simply
// not found and their columns become NULL. Otherwise the reference points into `object`, which
// must outlive it.
const TJson& Object(const TJson& object, const char* key) {
  static const TJson kEmpty = TJson::object();
  const TJson* value = JsonMember(object, key);
  return value != nullptr && value->is_object() ? *value : kEmpty;
}

}  // namespace

// A new column needs its place here, in PlantRowOf's list and in the table of uPlantSchema.cpp.
// The table's `received` is left out, as the database fills it by its default.
const std::vector<std::string>& PlantColumns() {
  static const std::vector<std::string> kColumns = {
      "id",           "line",       "start_time",    "end_time",     "duration_ms",
      "host",         "program",    "port",          "usb_serial",   "usb_path",
      "logger_class", "image_name", "image_version", "image_sha256", "job_name",
      "job_sha256",   "final_code", "error_code",    "success",      "repeats"};
  return kColumns;
}

// The bytes are hashed as they stand, so one more blank in the line gives another id.
std::string NameBasedLineId(std::string_view line) {
  const QUuid id = QUuid::createUuidV5(
      kLineNamespace, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
  return id.toString(QUuid::WithoutBraces).toStdString();
}

std::optional<TPlantRow> PlantRowOf(std::string_view line, std::string& sReason) {
  const std::optional<TJson> parsed = ParseJsonLine(line);
  if (!parsed) {
    sReason = "not valid JSON";
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    sReason = "not a JSON object";
    return std::nullopt;
  }
  const TJson& record = *parsed;
  if (HoldsNul(record)) {
    sReason = "a text holds \\u0000, which PostgreSQL's jsonb cannot store";
    return std::nullopt;
  }
  std::string id;
  // An id that is null counts as absent and is derived from the line. One that is present but
  // malformed, such as 42 or "", refuses the line instead of being replaced.
  if (const TJson* member = JsonMember(record, "id"); member != nullptr && !member->is_null()) {
    if (!member->is_string() || !IsUuidText(member->get<std::string>())) {
      sReason = "its id is not a UUID";
      return std::nullopt;
    }
    id = member->get<std::string>();
    // One spelling for each id, so that ids compared as text agree whatever case the line was
    // written in.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else {
    id = NameBasedLineId(line);
  }
  const TJson& usb = Object(record, "usb");
  const TJson& logger = Object(record, "logger");
  const TJson& image = Object(record, "image");
  const TJson& job = Object(record, "job");
  const TJson& outcome = Object(record, "outcome");
  TPlantRow row;
  // The order must be that of PlantColumns. The line goes in as it was received, not written anew
  // from the parsed value.
  row.values = {id,
                std::string(line),
                Time(record, "start"),
                Time(record, "end"),
                Int(record, "duration_ms"),
                JsonString(record, "host"),
                JsonString(record, "program"),
                JsonString(record, "port"),
                JsonString(usb, "serial"),
                JsonString(usb, "path"),
                SmallInt(logger, "class"),
                JsonString(image, "name"),
                JsonString(image, "version"),
                JsonString(image, "sha256"),
                JsonString(job, "name"),
                JsonString(job, "sha256"),
                SmallInt(outcome, "final_code"),
                SmallInt(outcome, "error_code"),
                Bool(outcome, "success"),
                SmallInt(record, "repeats")};
  return row;
}
