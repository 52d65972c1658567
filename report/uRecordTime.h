// The times of the record and the local days that a production engineer asks about: a record line
// holds UTC ("2026-12-16T07:10:03.250Z"), the report counts by the local day and hour in which an
// update started, and --since/--until name local days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(int iYear, unsigned iMonth, unsigned iDay);
// "2027-01-05" of a day number.
std::string DayText(std::int64_t iDay);
// "2027-01-05" as a day number; empty when it is no valid date in that form.
std::optional<std::int64_t> ParseDay(std::string_view text);

// "2026-12-16T07:10:03.250Z" (the fraction optional) as milliseconds since 1970 in UTC; empty when
// it is not in that form.
std::optional<std::int64_t> ParseIsoUtcMs(std::string_view text);

// Where an instant falls in local time.
struct TLocalTime {
  std::int64_t iDay = 0;  // the local day, as DaysFromCivil counts
  int iHour = 0;
  int iMinute = 0;
  int iSecond = 0;
  int iOffsetMinutes = 0;  // local time minus UTC
};

// Local time of UTC instants. A record holds millions of lines, mostly in order, and the offset
// to UTC changes only at a quarter hour, so the system is asked once per quarter hour seen.
class TLocalClock {
 public:
  TLocalTime At(std::int64_t iUtcMs);

 private:
  std::int64_t FiBlock = INT64_MIN;
  int FiOffsetSeconds = 0;
};

// "2027-01-05 14:03:22" of a local time.
std::string LocalTimeText(const TLocalTime& time);
// This PC's local time now, as LocalTimeText gives it: when a page was made.
std::string LocalTimeTextNow();
// "UTC+01:00".
std::string OffsetText(int iOffsetMinutes);
