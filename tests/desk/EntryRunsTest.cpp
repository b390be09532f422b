// The site's entries as runs of consecutive numbers: what a run of inserts and erases leaves, and
// the bound on the runs.
#include "desk/EntryRuns.h"

#include "support/CaseTable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlen {
namespace {

constexpr quint64 reception = 7;
constexpr quint64 security = 3;

// Entries written as "journal:sequence".
std::vector<std::string> written(const std::vector<EntryIdentity>& entries)
{
    std::vector<std::string> texts;
    for (const EntryIdentity& entry : entries)
        texts.push_back(std::to_string(entry.journal) + ":" + std::to_string(entry.sequence));
    return texts;
}

struct RunsCase
{
    const char* name;
    std::vector<EntryIdentity> inserted;
    std::vector<EntryIdentity> erased;
    std::vector<std::string> left;
};

NAMED_CASE_TABLE(EntryRunsKeep, RunsCase);

TEST_P(EntryRunsKeep, EveryEntryInsertedAndNotErasedOnce)
{
    const RunsCase& c = GetParam();
    EntryRuns runs;
    for (const EntryIdentity& entry : c.inserted)
        EXPECT_TRUE(runs.insert(entry));
    for (const EntryIdentity& entry : c.erased)
        EXPECT_TRUE(runs.erase(entry));
    EXPECT_EQ(written(runs.entries()), c.left);
    EXPECT_EQ(runs.empty(), c.left.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryRunsKeep,
    testing::Values(
        RunsCase{"Nothing", {}, {}, {}},
        RunsCase{
            "InOrder", {{reception, 5}, {reception, 6}, {reception, 7}}, {}, {"7:5", "7:6", "7:7"}},
        RunsCase{
            "TwiceIsOnce", {{reception, 5}, {reception, 5}, {reception, 6}}, {}, {"7:5", "7:6"}},
        RunsCase{"BackwardsJoin",
                 {{reception, 7}, {reception, 6}, {reception, 5}},
                 {},
                 {"7:5", "7:6", "7:7"}},
        RunsCase{"AGapFilledJoinsTwoRuns",
                 {{reception, 5}, {reception, 7}, {reception, 6}, {reception, 6}},
                 {},
                 {"7:5", "7:6", "7:7"}},
        RunsCase{"AProgramEntryBetweenLeavesTwoRuns",
                 {{reception, 5}, {reception, 7}},
                 {},
                 {"7:5", "7:7"}},
        RunsCase{"JournalsNeverJoin",
                 {{security, 9}, {reception, 10}, {security, 10}, {reception, 9}},
                 {},
                 {"3:9", "3:10", "7:9", "7:10"}},
        RunsCase{"ErasedInTheMiddleSplits",
                 {{reception, 5}, {reception, 6}, {reception, 7}},
                 {{reception, 6}},
                 {"7:5", "7:7"}},
        RunsCase{"ErasedAtTheEnds",
                 {{reception, 5}, {reception, 6}, {reception, 7}},
                 {{reception, 5}, {reception, 7}},
                 {"7:6"}},
        RunsCase{"ErasedWhatIsNotThere",
                 {{reception, 5}},
                 {{reception, 4}, {reception, 6}, {security, 5}},
                 {"7:5"}},
        RunsCase{
            "ErasedAll", {{reception, 5}, {reception, 6}}, {{reception, 6}, {reception, 5}}, {}}),
    test::caseName);

// A flood of one desk's alarms takes one run, whatever its length.
TEST(EntryRuns, AFloodOfOneDeskIsOneRun)
{
    EntryRuns runs;
    for (quint64 sequence = 1; sequence <= 100000; ++sequence)
        ASSERT_TRUE(runs.insert({reception, sequence}));
    // A new run is still taken after as many runs as the bound less one.
    for (quint64 other = 0; other + 2 < EntryRuns::maxRuns; ++other)
        ASSERT_TRUE(runs.insert({1000 + other, 1}));
    EXPECT_TRUE(runs.insert({security, 1}));
    EXPECT_EQ(runs.entries().size(), 100000u + EntryRuns::maxRuns - 1);
}

// Past the bound no run is begun and none is split; what joins a run is still kept.
TEST(EntryRuns, KeepsToItsBound)
{
    EntryRuns runs;
    for (quint64 run = 0; run < EntryRuns::maxRuns; ++run)
        ASSERT_TRUE(runs.insert({reception, 10 * run}));
    EXPECT_FALSE(runs.insert({reception, 5})) << "a run too many";
    EXPECT_FALSE(runs.insert({security, 1})) << "a run too many";
    EXPECT_TRUE(runs.insert({reception, 1})) << "joins the first run";
    EXPECT_TRUE(runs.insert({reception, 2}));
    EXPECT_FALSE(runs.erase({reception, 1})) << "would split the first run";
    EXPECT_TRUE(runs.erase({reception, 2})) << "ends the first run one earlier";
    EXPECT_TRUE(runs.erase({reception, 10})) << "a run goes";
    EXPECT_TRUE(runs.insert({security, 1})) << "room again";
    const std::vector<EntryIdentity> entries = runs.entries();
    ASSERT_EQ(entries.size(), EntryRuns::maxRuns + 1);
    EXPECT_EQ(written({entries[0], entries[1], entries[2], entries[3]}),
              (std::vector<std::string>{"3:1", "7:0", "7:1", "7:20"}));
}

} // namespace
} // namespace vorlen
