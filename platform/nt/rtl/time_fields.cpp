// Times (100 ns units since 1601-01-01) to calendar fields and back, Gregorian calendar.
#include "nt/rtl.h"

namespace {

// Splits a tick count into whole days and the milliseconds left over, and joins them again. The
// day count passes through CivilFromDays and DaysFromCivil, which must stay exact inverses and
// share the same day offset. Ticks below a millisecond are dropped on the way to fields, so a
// round trip can lose them.
constexpr LONGLONG TicksPerMillisecond = 10000;
constexpr LONGLONG MillisecondsPerDay = 86400000;

// Days since 1601-01-01 of a civil date, and back (proleptic Gregorian, 400-year cycles).
LONGLONG DaysFromCivil(LONGLONG y, LONGLONG m, LONGLONG d) {
    // Years are counted from March, which puts the leap day last. For 1601-01-01, y becomes 1600,
    // era 4 and yoe 0, doy is 306, and 4 * 146097 + 306 - 584694 gives 0.
    y -= m <= 2;
    LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    LONGLONG yoe = y - era * 400;
    LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 584694; // days from 0000-03-01 to 1601-01-01
}

void CivilFromDays(LONGLONG z, LONGLONG *y, LONGLONG *m, LONGLONG *d) {
    z += 584694;
    LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    LONGLONG doe = z - era * 146097;
    // The corrections remove the leap days counted so far, so that dividing by 365 yields the year
    // within the era.
    LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March: doy 306 gives mp 10, which becomes January, and the year then moves
    // up by one.
    LONGLONG mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

bool LeapYear(LONGLONG y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

extern "C" {

VOID RtlTimeToTimeFields(PLARGE_INTEGER Time, PTIME_FIELDS TimeFields) {
    LONGLONG ms = Time->QuadPart / TicksPerMillisecond;
    LONGLONG days = ms / MillisecondsPerDay;
    LONGLONG rest = ms % MillisecondsPerDay;
    LONGLONG y, m, d;
    CivilFromDays(days, &y, &m, &d);
    TimeFields->Year = (SHORT)y;
    TimeFields->Month = (SHORT)m;
    TimeFields->Day = (SHORT)d;
    TimeFields->Hour = (SHORT)(rest / 3600000);
    TimeFields->Minute = (SHORT)(rest / 60000 % 60);
    TimeFields->Second = (SHORT)(rest / 1000 % 60);
    TimeFields->Milliseconds = (SHORT)(rest % 1000);
    TimeFields->Weekday = (SHORT)((days + 1) % 7); // 1601-01-01 was a Monday
}

BOOLEAN RtlTimeFieldsToTime(PTIME_FIELDS TimeFields, PLARGE_INTEGER Time) {
    static const SHORT DaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const TIME_FIELDS &f = *TimeFields;
    // The month is checked before it indexes DaysInMonth. Weekday is not looked at, and Time stays
    // unchanged on failure.
    if (f.Year < 1601 || f.Month < 1 || f.Month > 12 || f.Day < 1 || f.Hour < 0 || f.Hour > 23 || f.Minute < 0 ||
        f.Minute > 59 || f.Second < 0 || f.Second > 59 || f.Milliseconds < 0 || f.Milliseconds > 999)
        return FALSE;
    SHORT monthDays = DaysInMonth[f.Month - 1] + (f.Month == 2 && LeapYear(f.Year) ? 1 : 0);
    if (f.Day > monthDays)
        return FALSE;
    LONGLONG days = DaysFromCivil(f.Year, f.Month, f.Day);
    LONGLONG ms =
        days * MillisecondsPerDay + f.Hour * 3600000LL + f.Minute * 60000LL + f.Second * 1000LL + f.Milliseconds;
    Time->QuadPart = ms * TicksPerMillisecond;
    return TRUE;
}

} // extern "C"
