#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The stretches of time a board covers, in UTC: a day, an ISO week (Monday to
// Sunday), a calendar month, or all time. Times are seconds since the Unix
// epoch; a period is [start, end).

enum class PeriodKind { Day, Week, Month, All };

struct Period {
    PeriodKind kind = PeriodKind::All;
    std::int64_t start = 0; // for All: the smallest time there is
    std::int64_t end = 0;   // for All: the largest
    bool operator==(const Period&) const = default;
};

constexpr std::int64_t SecondsPerDay = 86400;

// The period of `kind` that holds `time`.
Period PeriodHolding(PeriodKind kind, std::int64_t time);

// The period of the same kind just before `period`; All has none and stays All.
Period PreviousPeriod(const Period& period);

// Whether `time` lies within `period`.
bool Holds(const Period& period, std::int64_t time);

// "day", "week", "month", "all", as the query names them.
std::string_view PeriodName(PeriodKind kind);
std::optional<PeriodKind> PeriodKindNamed(std::string_view name);

// Midnight UTC of a date written YYYY-MM-DD (a real date from 1970-01-01 to
// 9999-12-31); nothing for anything else.
std::optional<std::int64_t> ParseDate(std::string_view text);

// "YYYY-MM-DD" of the day holding `time`.
std::string DateText(std::int64_t time);
// "YYYY-MM-DD HH:MM" of `time`.
std::string DateTimeText(std::int64_t time);

// The ISO week-numbering year and week (1 to 53) of the day holding `time`.
struct IsoWeek {
    int year = 0;
    int week = 0;
};
IsoWeek IsoWeekOf(std::int64_t time);

// What a reader calls the period: "3 January 2027", "week 53 of 2026
// (28 December 2026 to 3 January 2027)", "January 2027", "all time".
std::string PeriodTitle(const Period& period);
