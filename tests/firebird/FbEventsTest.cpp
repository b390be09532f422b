// Firebird's events as the site's desks use them: a name posted by a committed transaction is
// told once, and the request is made again for the next.
#include "firebird/FbEvents.h"

#include "firebird/FbTransaction.h"
#include "support/ScratchDatabase.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace vorlen {
namespace {

using namespace std::chrono_literals;
using test::ScratchDatabase;

class FbEventsTest : public testing::Test
{
protected:
    // The notifications as the client library's thread hands them over.
    struct Heard
    {
        std::mutex lock;
        std::condition_variable changed;
        int notifications = 0;
        bool lost = false;

        void note(bool wasLost)
        {
            {
                const std::lock_guard guard(lock);
                ++notifications;
                lost = lost || wasLost;
            }
            changed.notify_all();
        }
        // Waits for the notification after `seen`; false when none came in time.
        bool waitBeyond(int seen, std::chrono::milliseconds timeout = 10s)
        {
            std::unique_lock guard(lock);
            return changed.wait_for(guard, timeout, [&] { return notifications > seen; });
        }
        int count()
        {
            const std::lock_guard guard(lock);
            return notifications;
        }
    };

    void SetUp() override
    {
        listening = database.attach();
        posting = database.attach();
        events = std::make_unique<FbEvents>(
            *listening, QStringList{QStringLiteral("VORLEN_A"), QStringLiteral("VORLEN_B")},
            [this](bool lost) { heard.note(lost); });
        events->queue();
        // The first answer comes at once and tells the counts as they stand.
        ASSERT_TRUE(heard.waitBeyond(0));
        events->takeFired();
    }

    void TearDown() override
    {
        events.reset();
        listening->release();
        posting->release();
    }

    void post(const char* name, bool commit = true)
    {
        FbTransaction transaction(*posting);
        transaction.start();
        posting->executeImmediate(
            transaction,
            QStringLiteral("execute block as begin post_event '%1'; end").arg(QLatin1String(name)));
        if (commit)
            transaction.commit();
        else
            transaction.rollback();
    }

    // Queues again and waits for what the server says next.
    QStringList next()
    {
        const int seen = heard.count();
        events->queue();
        if (!heard.waitBeyond(seen))
            return {QStringLiteral("(nothing)")};
        return events->takeFired();
    }

    ScratchDatabase database;
    std::unique_ptr<FbAttachment> listening;
    std::unique_ptr<FbAttachment> posting;
    Heard heard;
    std::unique_ptr<FbEvents> events;
};

TEST_F(FbEventsTest, ACommittedPostIsToldOnceByName)
{
    post("VORLEN_B");
    EXPECT_EQ(next(), QStringList{QStringLiteral("VORLEN_B")});
    EXPECT_TRUE(events->takeFired().isEmpty());
    EXPECT_FALSE(heard.lost);
}

TEST_F(FbEventsTest, PostsWhileNotQueuedComeWithTheNextRequest)
{
    // Between a notification and the next request nothing is missed: the counts tell.
    post("VORLEN_A");
    post("VORLEN_A");
    post("VORLEN_B");
    QStringList fired = next();
    fired.sort();
    EXPECT_EQ(fired, (QStringList{QStringLiteral("VORLEN_A"), QStringLiteral("VORLEN_B")}));
    post("VORLEN_A");
    EXPECT_EQ(next(), QStringList{QStringLiteral("VORLEN_A")});
}

TEST_F(FbEventsTest, ARolledBackPostTellsNothing)
{
    post("VORLEN_A", false);
    const int seen = heard.count();
    events->queue();
    EXPECT_FALSE(heard.waitBeyond(seen, 500ms));
    post("VORLEN_B");
    EXPECT_TRUE(heard.waitBeyond(seen));
    EXPECT_EQ(events->takeFired(), QStringList{QStringLiteral("VORLEN_B")});
}

TEST_F(FbEventsTest, NothingIsToldOnceCancelled)
{
    events->queue();
    const int seen = heard.count();
    events->cancel();
    post("VORLEN_A");
    EXPECT_FALSE(heard.waitBeyond(seen, 500ms));
}

} // namespace
} // namespace vorlen
