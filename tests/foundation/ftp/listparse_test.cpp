// Listing lines of FTP and SFTP servers, one row per form.
#include "foundation/ftp/kelftp.h"
#include "foundation/utils/keldates.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace vkp;

namespace {

// The year a "Mon DD HH:MM" entry belongs to.
int recentYear(int month)
{
    // A month later than the current one cannot be in this year yet: in March "May 15" falls in
    // last year, and from May on in this year.
    const QDate today = QDate::currentDate();
    return today.month() < month ? today.year() - 1 : today.year();
}

} // namespace

TEST(ListLines, FormsGiveTheirEntries)
{
    // month, day and timeoryear hold the text as found in the line, while dt holds the date as
    // EncodeDateTime gives it.
    struct Case {
        const char *line;
        const char *name;
        bool isdir;
        qint64 size;
        const char *month, *day, *timeoryear;
        double dt;
    };
    // Rows cover Unix ls lines with a time or a year (a year alone gives midnight), a symlink
    // whose name stops before " -> ", MLSD facts with keys in either case (a directory's size is
    // 0), and DOS lines with a two- or four-digit year where 01:05PM becomes 13:05. Names keep
    // their spaces, and MLSD and DOS give the month and day as numbers.
    const Case cases[] = {
        {"drwxr-xr-x 2 user group 4096 May 15 10:20 My Dir", "My Dir", true, 4096, "May", "15", "10:20",
         EncodeDateTime(recentYear(5), 5, 15, 10, 20, 0, 0)},
        {"-rw-r--r--    1 1001     1001          120 Dec 14  2018 receipt 1.in", "receipt 1.in", false, 120, "Dec",
         "14", "2018", EncodeDateTime(2018, 12, 14, 0, 0, 0, 0)},
        {"lrwxrwxrwx 1 u g 7 Jan 02 2020 link -> target", "link", false, 7, "Jan", "02", "2020",
         EncodeDateTime(2020, 1, 2, 0, 0, 0, 0)},
        {"type=file;size=120;modify=20180515102030; receipt 1.in", "receipt 1.in", false, 120, "05", "15", "2018",
         EncodeDateTime(2018, 5, 15, 10, 20, 30, 0)},
        {"Type=dir;Modify=20200101000000;UNIX.mode=0755; jobs", "jobs", true, 0, "01", "01", "2020",
         EncodeDateTime(2020, 1, 1, 0, 0, 0, 0)},
        {"05-15-18  10:20AM       <DIR>          My Dir", "My Dir", true, 0, "05", "15", "2018",
         EncodeDateTime(2018, 5, 15, 10, 20, 0, 0)},
        {"12-01-2021  01:05PM                  120 a.in", "a.in", false, 120, "12", "01", "2021",
         EncodeDateTime(2021, 12, 1, 13, 5, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TFileInfo f;
        ASSERT_TRUE(TKelFTP::ParseListLine(QString::fromUtf8(c.line), f));
        EXPECT_EQ(f.name, QString::fromUtf8(c.name));
        EXPECT_EQ(f.isdir, c.isdir);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.month, QLatin1String(c.month));
        EXPECT_EQ(f.day, QLatin1String(c.day));
        EXPECT_EQ(f.timeoryear, QLatin1String(c.timeoryear));
        EXPECT_DOUBLE_EQ(f.dt, c.dt);
    }
}

// The rejected lines are the "total" header, an empty line, many words in no known form, facts
// with no name, and a Unix line cut short.
TEST(ListLines, LinesOfNoKnownFormAreNoEntries)
{
    const char *lines[] = {
        "total 12",
        "",
        "this line has more than eight words but is no listing at all",
        "type=file;size=1;",        // facts without a name
        "drwxr-xr-x 2 user group",   // cut short
    };
    for (const char *l : lines) {
        TFileInfo f;
        EXPECT_FALSE(TKelFTP::ParseListLine(QString::fromUtf8(l), f)) << l;
    }
}
