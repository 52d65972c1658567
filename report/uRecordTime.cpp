/*
 * Turns timestamps and day texts into numbers and places UTC instants on local days and hours. The
 * parsers check digits and separators by position and give an empty optional on bad input; both
 * rest on DayAt, which hands a valid date to DaysFromCivil. Days are counted from 1970 throughout,
 * and DayText turns such a count back into a date. TLocalClock keeps the last offset between
 * calls, so At changes the clock and two threads must not use one clock at once.
 */
#include "report/uRecordTime.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kQuarterHour = 900;

// Floor division, also for instants before 1970.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // C++ division rounds towards zero, so a remainder with unlike signs takes one off: -1 ms / 1000
  // gives second -1, not 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool LocalFields(std::time_t seconds, std::tm& fields) {
#ifdef _WIN32
  return localtime_s(&fields, &seconds) == 0;
#else
  return localtime_r(&seconds, &fields) != nullptr;
#endif
}

// The digits text[at..at+n) as a number; -1 when one of them is no digit.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  // Text that is too short counts as no digit, so callers may ask for a position before checking
  // the length.
  if (at + n > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool LeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// "YYYY-MM-DD" at the start of `text` as a day number.
std::optional<std::int64_t> DayAt(std::string_view text) {
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  // The month is checked before DaysInMonth uses it as an index.
  if (year < 0 || month < 1 || month > 12 || day < 1 || text.size() < 10 || text[4] != '-' ||
      text[7] != '-' || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

}  // namespace

// Howard Hinnant's days_from_civil and civil_from_days.
std::int64_t DaysFromCivil(int iYear, unsigned iMonth, unsigned iDay) {
  // The year is counted from March, so that a leap day comes last and shifts no other month. For
  // 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135,080; 584,388 + 135,080 - 719,468 =
  // 0.
  const int y = iYear - (iMonth <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (iMonth > 2 ? iMonth - 3 : iMonth + 9) + 2) / 5 + iDay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

std::string DayText(std::int64_t iDay) {
  const std::int64_t z = iDay + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Takes out the leap days before dividing by 365: day 0 has doe 135,080, and (135,080 - 92 + 3 -
  // 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02u-%02u", static_cast<long long>(year), month,
                day);
  return text.data();
}

std::optional<std::int64_t> ParseDay(std::string_view text) {
  // DayAt accepts text after the date, as a timestamp has; a day alone must end there.
  if (text.size() != 10) return std::nullopt;
  return DayAt(text);
}

std::optional<std::int64_t> ParseIsoUtcMs(std::string_view text) {
  const std::optional<std::int64_t> day = DayAt(text);
  if (!day || text.size() < 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z') {
    return std::nullopt;
  }
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  // Second 60, a leap second, is let through and becomes the first second of the next minute.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  int ms = 0;
  if (text.size() > 20) {
    // ".250Z": a fraction of one to nine digits, read to the millisecond.
    const std::size_t n = text.size() - 22;
    // n is the number of digits less one: 2 for ".250Z". A text of 21 characters wraps it round,
    // which the length check turns away. Nine digits still fit an int.
    if (text[19] != '.' || text.size() < 22 || n > 8) return std::nullopt;
    const int fraction = Digits(text, 20, n + 1);
    if (fraction < 0) return std::nullopt;
    int scaled = fraction;
    // At most one of the two loops runs: "5" becomes 500, "123456789" becomes 123, cut and not
    // rounded.
    for (std::size_t i = n + 1; i < 3; ++i) scaled *= 10;
    for (std::size_t i = 3; i < n + 1; ++i) scaled /= 10;
    ms = scaled;
  }
  return ((*day * 24 + hour) * 60 + minute) * 60'000 + std::int64_t{second} * 1000 + ms;
}

TLocalTime TLocalClock::At(std::int64_t iUtcMs) {
  const std::int64_t seconds = FloorDiv(iUtcMs, 1000);
  const std::int64_t block = FloorDiv(seconds, kQuarterHour);
  if (block != FiBlock) {
    std::tm fields{};
    const auto probe = static_cast<std::time_t>(block * kQuarterHour);
    if (LocalFields(probe, fields)) {
      // The local fields are counted as if they were UTC; their lead over the probe is the offset,
      // so 01:00 at probe 0 gives 3600.
      const std::int64_t local =
          DaysFromCivil(fields.tm_year + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                        static_cast<unsigned>(fields.tm_mday)) *
              kSecondsPerDay +
          fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
      FiOffsetSeconds = static_cast<int>(local - static_cast<std::int64_t>(probe));
    } else {
      // Without an answer from the system the block is taken as UTC, and that is kept for the
      // block.
      FiOffsetSeconds = 0;
    }
    FiBlock = block;
  }
  const std::int64_t local = seconds + FiOffsetSeconds;
  const std::int64_t inDay = local - FloorDiv(local, kSecondsPerDay) * kSecondsPerDay;
  TLocalTime time;
  time.iDay = FloorDiv(local, kSecondsPerDay);
  time.iHour = static_cast<int>(inDay / 3600);
  time.iMinute = static_cast<int>(inDay / 60 % 60);
  time.iSecond = static_cast<int>(inDay % 60);
  time.iOffsetMinutes = FiOffsetSeconds / 60;
  return time;
}

std::string LocalTimeText(const TLocalTime& time) {
  std::array<char, 16> clock{};
  std::snprintf(clock.data(), clock.size(), " %02d:%02d:%02d", time.iHour, time.iMinute,
                time.iSecond);
  return DayText(time.iDay) + clock.data();
}

std::string OffsetText(int iOffsetMinutes) {
  // The sign is printed apart, so -90 gives "UTC-01:30".
  const int magnitude = iOffsetMinutes < 0 ? -iOffsetMinutes : iOffsetMinutes;
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "UTC%c%02d:%02d", iOffsetMinutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return text.data();
}

std::string LocalTimeTextNow() {
  TLocalClock clock;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return LocalTimeText(clock.At(now));
}
