/*
 * Exercises an in-memory store of file contents keyed by path: Put adds bytes, Find and Has look
 * them up, HasBelow asks whether a folder holds something, and Take hands over the whole map and
 * leaves the store empty. The tests fix three rules: the first content put under a path stays, a
 * pointer from Find survives later puts, and bytes over the budget are refused without being
 * consumed.
 */
#include "app/MemoryFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using qm::TMemoryFiles;

TEST(MemoryFiles, PathsAreOneSpellingAndFoldersEndAtTheirSeparator) {
    TMemoryFiles files;
    files.Put("/w/source/page/a.png", std::string("first"));
    files.Put("/w/source//page/./a.png", "second"); // the same file: the first stays
    ASSERT_NE(files.Find("/w/source/page/a.png"), nullptr);
    EXPECT_EQ(*files.Find("/w/source/page/../page/a.png"), "first");
    EXPECT_EQ(files.Find("/w/source/page/b.png"), nullptr);
    // A plain prefix is not enough: "/w/source/pag" begins the stored path but is no folder above
    // it, and a file is not below itself.
    const struct {
        const char* Folder;
        bool Below;
    } cases[] = {{"/w/source/page", true}, {"/w/source/page/", true},       {"/w/source", true},
                 {"/w/source/pag", false}, {"/w/source/page/a.png", false}, {"/x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(files.HasBelow(c.Folder), c.Below) << c.Folder;
    files.Put("/w/source/pages/b.png", "b");
    EXPECT_FALSE(files.HasBelow("/w/source/pag"));
    const auto taken = files.Take();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken.at("/w/source/page/a.png"), "first");
    EXPECT_FALSE(files.Has("/w/source/page/a.png"));
}

TEST(MemoryFiles, BytesFoundStayWhileOthersArePut) {
    TMemoryFiles files;
    files.Put("/w/keep.png", std::string(1000, 'k'));
    const std::string* kept = files.Find("/w/keep.png");
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the checks
        // after it run with no writer left.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&files, t] {
                for (int i = 0; i < 500; ++i)
                    files.Put("/w/" + std::to_string(t) + "/" + std::to_string(i), "x");
            });
    }
    EXPECT_EQ(kept, files.Find("/w/keep.png"));
    EXPECT_EQ(*kept, std::string(1000, 'k'));
    EXPECT_TRUE(files.Has("/w/3/499"));
}

TEST(MemoryFiles, BytesBeyondTheBudgetAreLeftToTheCaller) {
    // With a budget of 10, six bytes fit, five more would make 11 and are refused, and four bring
    // the total to exactly 10.
    TMemoryFiles files(10);
    std::string six(6, 'a'), five(5, 'b'), four(4, 'c');
    EXPECT_TRUE(files.Put("/w/six", std::move(six)));
    EXPECT_FALSE(files.Put("/w/five", std::move(five)));
    EXPECT_EQ(five, std::string(5, 'b')); // still the caller's to write elsewhere
    EXPECT_FALSE(files.Has("/w/five"));
    EXPECT_TRUE(files.Put("/w/four", std::move(four)));
    EXPECT_TRUE(files.Put("/w/six", std::string(100, 'x'))); // held already: the first stays
    EXPECT_EQ(*files.Find("/w/six"), std::string(6, 'a'));
    files.Take();
    EXPECT_TRUE(files.Put("/w/five", std::move(five))); // the budget is free again
}
