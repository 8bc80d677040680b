/*
 * Checks the log that the jobs write to: the order of its lines, reading from an index, appends
 * from several threads and the book number attached to each entry. Most tests use a log of their
 * own, one goes through the shared log of the process, and the last covers how references are
 * shortened for logging.
 */
#include "jobs/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qm;

TEST(LogLines, KeepsOrderAndReadsIncrementally) {
    TLogLines log;
    log.Add("a");
    log.Add("b");
    log.Add("c");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"a", "b", "c"}));
    // The argument is the index of the first line wanted. An index equal to the count or far past
    // it gives an empty list and no error.
    EXPECT_EQ(log.LinesFrom(1), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(log.LinesFrom(3).empty());
    EXPECT_TRUE(log.LinesFrom(99).empty());
    log.Clear();
    EXPECT_EQ(log.Count(), 0u);
}

TEST(LogLines, ConcurrentAppendsLoseNothing) {
    TLogLines log;
    constexpr int perThread = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&log, t] {
            // Lines have the form "writer:number", so the checks below can tell who wrote each one
            // and in what order.
            for (int i = 0; i < perThread; ++i)
                log.Add(std::to_string(t) + ":" + std::to_string(i));
        });
    // A reader copying while writers append must see a consistent prefix.
    for (int r = 0; r < 50; ++r) {
        auto copy = log.Lines();
        for (const auto& line : copy)
            ASSERT_NE(line.find(':'), std::string::npos);
    }
    for (auto& w : writers)
        w.join();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u * perThread);
    // Each writer's lines keep their own order.
    std::vector<int> next(4, 0);
    for (const auto& line : lines) {
        int t = line[0] - '0';
        EXPECT_EQ(line.substr(2), std::to_string(next[t]));
        ++next[t];
    }
}

TEST(LogLines, ProcessWideLogIsShared) {
    // Other code in the process may have logged already, so the test compares with the count it
    // found.
    auto before = LogLines().Count();
    AddLogLine("x can not create");
    EXPECT_EQ(LogLines().Count(), before + 1);
    EXPECT_EQ(LogLines().Lines().back(), "x can not create");
}

TEST(LogLines, EntriesTellTheBookTheirThreadWasBuilding) {
    TLogLines log;
    log.Add("before");
    {
        const TLogBookScope outer(3);
        log.Add("of three");
        // The new thread starts with book 0 although its creator is inside the scope for book 3:
        // the number belongs to the thread. Joining at once fixes the order of the entries.
        std::thread([&log] {
            log.Add("another thread");
            const TLogBookScope other(5);
            log.Add("of five");
        }).join();
        {
            // A nested scope replaces the number, and its end brings back the outer one, so the
            // next line belongs to book 3 again.
            const TLogBookScope inner(4);
            log.Add("of four");
        }
        log.Add("three again");
    }
    log.Add("after");
    std::vector<std::pair<std::string, std::size_t>> seen;
    for (const auto& entry : log.EntriesFrom(0))
        seen.emplace_back(entry.Text, entry.Book);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"before", 0},
                                                                      {"of three", 3},
                                                                      {"another thread", 0},
                                                                      {"of five", 5},
                                                                      {"of four", 4},
                                                                      {"three again", 3},
                                                                      {"after", 0}}));
}

// A reference is quoted on one line and cut after 80 characters, never
// inside a character.
TEST(LogLines, ReferencesAreQuotedShortOnOneLine) {
    // 80 letters but 160 bytes, so a limit counted in bytes would wrongly cut this text.
    const std::string cyrillic80 = [] {
        std::string text;
        for (int i = 0; i < 80; ++i)
            text += "\xD0\xAF"; // one two-byte letter
        return text;
    }();
    // Line breaks and tabs each become one space, so "\r\t" gives two. The data prefix has 22
    // characters, which leaves 58 of the 80 for its contents before the ellipsis.
    const std::pair<std::string, std::string> cases[] = {
        {"pics/a.png", "pics/a.png"},
        {"two\nlines\r\tand a tab", "two lines  and a tab"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(80, 'x') + "\u2026"},
        {"data:image/png;base64," + std::string(40'000'000, 'A'),
         "data:image/png;base64," + std::string(58, 'A') + "\u2026"},
        {cyrillic80, cyrillic80},
        {cyrillic80 + "\xD0\xAF", cyrillic80 + "\u2026"},
    };
    for (const auto& [reference, logged] : cases)
        EXPECT_EQ(LoggedReference(reference), logged) << reference.substr(0, 100);
}
