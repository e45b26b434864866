// The save list's date and time of a save file's local write time.
#include "GameUI/GameUI.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

// The expected texts hold in whatever time zone the test runs, because mktime and the function
// under test both work in local time.
TEST(SaveTime, DayMonthTwoDigitYearAndHourMinuteInLocalTime)
{
    struct Case {
        int year, month, day, hour, minute;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {2026, 3, 5, 14, 7, "05.03.26", "14:07"},
        {1999, 12, 31, 23, 59, "31.12.99", "23:59"},
        {2005, 1, 1, 0, 0, "01.01.05", "00:00"},
    };
    for (const Case& c : cases) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        // A negative value lets mktime work out whether daylight saving applies on that date; 0
        // would claim standard time and could shift a summer hour.
        local.tm_isdst = -1;
        const int64_t when = static_cast<int64_t>(std::mktime(&local));
        char date[32];
        char time[16];
        Vask::GameUI::FormatSaveTime(when, date, sizeof(date), time, sizeof(time));
        EXPECT_EQ(std::string(date), c.date) << c.year;
        EXPECT_EQ(std::string(time), c.time) << c.year;
    }
}

}  // namespace
