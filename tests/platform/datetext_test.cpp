#include "platform/Clock.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using GermanLocale = testsupport::GermanLocale;

// 14.12.2024 is day 45640 counted from 30.12.1899.
constexpr double kDay = 45640.0;

} // namespace

TEST_F(GermanLocale, DateAndTimeUseTheLocalesFormats) {
    const struct {
        double dayNumber;
        const char* text;
    } cases[] = {
        {kDay + (16 * 3600 + 5 * 60 + 32) / 86400.0, "14.12.2024 16:05:32"},
        {kDay, "14.12.2024"},                        // midnight: the time is left out
        {kDay + 1 / 86400.0, "14.12.2024 00:00:01"}, // one second past it is not
        {kDay + 86399.9999 / 86400.0, "15.12.2024"}, // rounds up into the next day's midnight
        {2.0, "01.01.1900"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(datetext::dateTimeText(c.dayNumber), c.text) << c.dayNumber;
    }
}

// Under cron, env -i or a service there is no locale; the log and the last-mail file still get German dates,
// as a desktop run writes them into the same files.
TEST(DateText, WithoutALocaleTheDateIsGerman) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        EXPECT_EQ(datetext::dateTimeText(kDay + (13 * 3600 + 9 * 60 + 21) / 86400.0), "14.12.2024 13:09:21") << locale;
        EXPECT_EQ(datetext::dateTimeText(kDay), "14.12.2024") << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(DayNumber, UnixTimesConvertBothWaysInLocalTime) {
    const std::time_t t = 1734192332; // 2024-12-14 16:05:32 UTC
    const double day = datetext::dayNumberFromUnix(t);
    EXPECT_EQ(datetext::unixFromDayNumber(day), t);
    EXPECT_NEAR(datetext::dayNumberFromUnix(0), 25569.0, 1.0);
}

TEST(FileAge, PacksTheLastWriteTimeAsFatDateAndTime) {
    char name[] = "/tmp/korvalo-age-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 16;
    local.tm_min = 5;
    local.tm_sec = 33; // odd seconds fall to the even one below
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);

    const auto stamp = paths::fileAge(name);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp >> 16, (44u << 9) | (12u << 5) | 14u);
    EXPECT_EQ(*stamp & 0xFFFF, (16u << 11) | (5u << 5) | 16u);
    EXPECT_DOUBLE_EQ(paths::fileAgeToDayNumber(*stamp), datetext::dayNumberFromUnix(t - 1));
    unlink(name);

    EXPECT_FALSE(paths::fileAge(name).has_value());
    EXPECT_FALSE(paths::fileAge("/tmp").has_value()); // a directory has no stamp
}

TEST(Clock, SettableClockDrivesTheDayNumber) {
    SettableClock clock(0);
    {
        ScopedClock scoped(clock);
        EXPECT_DOUBLE_EQ(datetext::nowDayNumber(), datetext::dayNumberFromUnix(0));
        clock.advance(86400);
        EXPECT_DOUBLE_EQ(datetext::nowDayNumber(), datetext::dayNumberFromUnix(86400));
    }
    EXPECT_GT(datetext::nowDayNumber(), datetext::dayNumberFromUnix(86400 * 365 * 50));
}
