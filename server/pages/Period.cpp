/*
 * Calendar arithmetic on seconds since 1970 in UTC: finds the day, week or month around a time,
 * steps back one period, and reads and writes dates. Times are first rounded down to day numbers,
 * which DaysFromCivil and CivilFromDays convert to dates and back. A period includes its start and
 * excludes its end, so neighbouring periods meet without overlapping.
 */
#include "server/pages/Period.h"

#include <array>
#include <limits>

namespace
{

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard
// Hinnant's algorithms: exact for every date, no table, no time zone).
std::int64_t DaysFromCivil(CivilDate date)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    const std::int64_t year = date.month <= 2 ? date.year - 1 : date.year;
    // Division truncates towards zero, so negative years are shifted to round down: year -1 gives
    // -400 / 400 = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const std::int64_t dayOfYear =
        (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the last term it would give 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 30 gives 152 / 153 = 0, so 31 March, and day 31 gives 157 /
    // 153 = 1, so 1 April.
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    // January and February go back to the calendar year after the March-based one.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Whole days since the epoch, rounding down for times before it.
std::int64_t DayNumber(std::int64_t time)
{
    // Plain division would put the second before 1970 on day 0; this gives -1.
    return time >= 0 ? time / SecondsPerDay : -((-time + SecondsPerDay - 1) / SecondsPerDay);
}

// 0 for Monday to 6 for Sunday; 1970-01-01 was a Thursday.
int Weekday(std::int64_t day)
{
    // The remainder can be negative before 1970: day -4 gives -1, which becomes 6, a Sunday.
    const std::int64_t fromMonday = (day + 3) % 7;
    return static_cast<int>(fromMonday < 0 ? fromMonday + 7 : fromMonday);
}

// The day is set to 1, so a date such as 31 January can't turn into one February lacks.
CivilDate NextMonth(CivilDate date)
{
    return date.month == 12 ? CivilDate{date.year + 1, 1, 1}
                            : CivilDate{date.year, date.month + 1, 1};
}

CivilDate PreviousMonth(CivilDate date)
{
    return date.month == 1 ? CivilDate{date.year - 1, 12, 1}
                           : CivilDate{date.year, date.month - 1, 1};
}

constexpr std::array<std::string_view, 12> MonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// Pads with zeros on the left and never cuts: a value wider than width is kept whole.
std::string Digits(std::int64_t value, int width)
{
    std::string text = std::to_string(value);
    if (text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string LongDate(std::int64_t time)
{
    const CivilDate date = CivilFromDays(DayNumber(time));
    return std::to_string(date.day) + " " + std::string(MonthNames[date.month - 1]) + " " +
           std::to_string(date.year);
}

} // namespace

Period PeriodHolding(PeriodKind kind, std::int64_t time)
{
    const std::int64_t day = DayNumber(time);
    switch (kind) {
    case PeriodKind::Day:
        return {kind, day * SecondsPerDay, (day + 1) * SecondsPerDay};
    case PeriodKind::Week: {
        // Steps back to the Monday on or before the day: for Thursday 1970-01-01, 0 - 3 = -3,
        // which is 29 December 1969.
        const std::int64_t monday = day - Weekday(day);
        return {kind, monday * SecondsPerDay, (monday + 7) * SecondsPerDay};
    }
    case PeriodKind::Month: {
        CivilDate first = CivilFromDays(day);
        first.day = 1;
        return {kind, DaysFromCivil(first) * SecondsPerDay,
                DaysFromCivil(NextMonth(first)) * SecondsPerDay};
    }
    case PeriodKind::All:
        break;
    }
    // The widest range there is, so Holds is true for every time but the largest value itself.
    return {PeriodKind::All, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max()};
}

Period PreviousPeriod(const Period& period)
{
    switch (period.kind) {
    case PeriodKind::Day:
        return {period.kind, period.start - SecondsPerDay, period.start};
    case PeriodKind::Week:
        return {period.kind, period.start - 7 * SecondsPerDay, period.start};
    case PeriodKind::Month: {
        // The length of a month varies, so the start is found through the calendar; the end is
        // simply the given period's start. All time has no predecessor and comes back unchanged.
        const CivilDate first = PreviousMonth(CivilFromDays(DayNumber(period.start)));
        return {period.kind, DaysFromCivil(first) * SecondsPerDay, period.start};
    }
    case PeriodKind::All:
        break;
    }
    return period;
}

bool Holds(const Period& period, std::int64_t time)
{
    return period.start <= time && time < period.end;
}

std::string_view PeriodName(PeriodKind kind)
{
    switch (kind) {
    case PeriodKind::Day:
        return "day";
    case PeriodKind::Week:
        return "week";
    case PeriodKind::Month:
        return "month";
    case PeriodKind::All:
        break;
    }
    return "all";
}

std::optional<PeriodKind> PeriodKindNamed(std::string_view name)
{
    // Compares with PeriodName's own words, so reading and writing a kind can't drift apart. The
    // match is exact, case included.
    for (const PeriodKind kind :
         {PeriodKind::Day, PeriodKind::Week, PeriodKind::Month, PeriodKind::All}) {
        if (PeriodName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

std::optional<std::int64_t> ParseDate(std::string_view text)
{
    // The length is checked first, which keeps the fixed positions read here and below within the
    // text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    // The month must be in range before the conversion. The day has only a lower bound here, as
    // the round trip below rejects days the month lacks: 2027-02-29 comes back as 1 March.
    if (!year || !month || !day || *year < 1970 || *month < 1 || *month > 12 || *day < 1)
        return std::nullopt;
    const CivilDate date{*year, *month, *day};
    const std::int64_t days = DaysFromCivil(date);
    // 31 February comes back as a day of March.
    const CivilDate back = CivilFromDays(days);
    if (back.month != date.month || back.day != date.day)
        return std::nullopt;
    return days * SecondsPerDay;
}

std::string DateText(std::int64_t time)
{
    const CivilDate date = CivilFromDays(DayNumber(time));
    return Digits(date.year, 4) + "-" + Digits(date.month, 2) + "-" + Digits(date.day, 2);
}

std::string DateTimeText(std::int64_t time)
{
    // DayNumber rounds down, so this lies from 0 to 86399 even before 1970: time -1 gives 86399,
    // shown as 23:59. The odd seconds are dropped.
    const std::int64_t secondOfDay = time - DayNumber(time) * SecondsPerDay;
    return DateText(time) + " " + Digits(secondOfDay / 3600, 2) + ":" +
           Digits(secondOfDay / 60 % 60, 2);
}

IsoWeek IsoWeekOf(std::int64_t time)
{
    // The week belongs to the year that holds its Thursday.
    const std::int64_t day = DayNumber(time);
    // For Friday 2027-01-01 this is 31 December 2026, day 364 of its year counted from 0, so 364 /
    // 7 + 1 makes it week 53 of 2026.
    const std::int64_t thursday = day - Weekday(day) + 3;
    const std::int64_t year = CivilFromDays(thursday).year;
    const std::int64_t firstOfYear = DaysFromCivil({year, 1, 1});
    return {static_cast<int>(year), static_cast<int>((thursday - firstOfYear) / 7 + 1)};
}

std::string PeriodTitle(const Period& period)
{
    switch (period.kind) {
    case PeriodKind::Day:
        return LongDate(period.start);
    case PeriodKind::Week: {
        const IsoWeek week = IsoWeekOf(period.start);
        // The end is the following Monday, so a day is taken off to name the Sunday. BoardName
        // overwrites the first letter with a capital W, so the text must go on starting with this
        // word.
        return "week " + std::to_string(week.week) + " of " + std::to_string(week.year) + " (" +
               LongDate(period.start) + " to " + LongDate(period.end - SecondsPerDay) + ")";
    }
    case PeriodKind::Month: {
        const CivilDate date = CivilFromDays(DayNumber(period.start));
        return std::string(MonthNames[date.month - 1]) + " " + std::to_string(date.year);
    }
    case PeriodKind::All:
        break;
    }
    return "all time";
}
