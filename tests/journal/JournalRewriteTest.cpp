// The journal's file rewritten while the journal goes on: what it costs as a queue drains, and
// what the listener, the window and the log do meanwhile.
#include "journal/Journal.h"
#include "support/CaseTable.h"
#include "support/DiagnosticsCapture.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace vorlen {
namespace {

using namespace std::chrono_literals;

const QDateTime moment(QDate(2026, 12, 17), QTime(7, 15, 2, 345));
// About what a full-size datagram carries.
const QByteArray fullText(8000, 'x');

// The alarms' numbers, or their short texts.
std::vector<std::string> mensagens(const std::vector<JournalEntry>& entries)
{
    std::vector<std::string> texts;
    for (const JournalEntry& entry : entries)
        texts.push_back(
            (entry.mensagem.size() > 20 ? entry.mensagem.right(8) : entry.mensagem).toStdString());
    return texts;
}

QByteArray numbered(int i)
{
    return fullText + QByteArray::number(i).rightJustified(8, '0');
}

std::vector<std::string> numbers(int from, int to)
{
    std::vector<std::string> texts;
    for (int i = from; i < to; ++i)
        texts.push_back(QByteArray::number(i).rightJustified(8, '0').toStdString());
    return texts;
}

class JournalRewrite : public testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("journal")); }
    qint64 size() const { return QFileInfo(path()).size(); }
    ino_t inode() const
    {
        struct stat file = {};
        ::stat(QFile::encodeName(path()).constData(), &file);
        return file.st_ino;
    }

    // `count` full-size alarms, shown at once, as a log that is away leaves them waiting.
    std::vector<quint64> fill(Journal& journal, int count)
    {
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(journal.appendAlarm(moment, "Sala", numbered(i)));
        EXPECT_TRUE(journal.sync());
        std::vector<quint64> sequences;
        for (const JournalEntry& entry : journal.unloggedEntries())
            sequences.push_back(entry.sequence);
        journal.markShown(sequences.back());
        return sequences;
    }

    QTemporaryDir dir;
};

// The log comes back and drains what waited, batch by batch: every byte that the rewrites copy
// was appended once before, so they copy no more than was appended, however long the queue.
TEST_F(JournalRewrite, DrainingAQueueRewritesNoMoreThanWasAppended)
{
    constexpr int waiting = 2000;
    constexpr int batch = 100;
    Journal journal(path());
    journal.open();
    const std::vector<quint64> sequences = fill(journal, waiting);
    const qint64 appended = size();

    qint64 rewritten = 0;
    int rewrites = 0;
    ino_t file = inode();
    for (int done = batch; done <= waiting; done += batch) {
        journal.markLogged(sequences[done - 1]);
        // A rewrite puts a fresh file in the old one's place; what it holds was written once.
        if (inode() != file) {
            file = inode();
            rewritten += size();
            ++rewrites;
        }
    }
    std::printf("%d rewrites, %lld bytes rewritten for %lld appended\n", rewrites,
                static_cast<long long>(rewritten), static_cast<long long>(appended));
    EXPECT_GT(rewrites, 0) << "the file was never rewritten while it drained";
    EXPECT_LE(rewritten, appended);
    EXPECT_EQ(size(), 0) << "emptied at the end";
}

struct MeanwhileCase
{
    const char* name;
    // What another thread does while the fresh file is written: the listener appends, the log
    // or the window marks. Gets the journal and the numbers of the entries waiting.
    std::function<void(Journal&, const std::vector<quint64>&)> meanwhile;
    // The alarms that wait to be logged after a reopen, by their numbers.
    std::vector<std::string> waitingAfter;
};

NAMED_CASE(MeanwhileCase);

class JournalRewriteMeanwhile : public JournalRewrite,
                                public testing::WithParamInterface<MeanwhileCase>
{
protected:
    void SetUp() override { QLoggingCategory::setFilterRules("vorlen.journal.debug=true"); }
    void TearDown() override { QLoggingCategory::setFilterRules(QString()); }
};

// While the fresh file is written, the other threads go on: none of them waits for the rewrite,
// and what they did is in the file that a reopen reads, whichever file that is.
TEST_P(JournalRewriteMeanwhile, GoesThroughAtOnceAndSurvivesAReopen)
{
    const MeanwhileCase& c = GetParam();
    std::vector<quint64> sequences;
    {
        Journal journal(path());
        journal.open();
        sequences = fill(journal, 300);
        std::thread other;
        int rewritesUnderWay = 0;
        bool wentThrough = false;
        test::DiagnosticsCapture capture([&](const QString& line) {
            if (!line.contains(QStringLiteral("fresh file")) || rewritesUnderWay++ > 0)
                return;
            std::promise<void> done;
            std::future<void> finished = done.get_future();
            other = std::thread([&, done = std::move(done)]() mutable {
                c.meanwhile(journal, sequences);
                done.set_value();
            });
            // Not a measure of time: a thread held up by the rewrite would never be done before
            // it ends.
            wentThrough = finished.wait_for(20s) == std::future_status::ready;
        });
        // Done with outweighs waiting: the file is rewritten.
        journal.markLogged(sequences[199]);
        if (other.joinable())
            other.join();
        EXPECT_EQ(rewritesUnderWay, 1) << "no rewrite while the log drained";
        EXPECT_TRUE(wentThrough) << "held up until the rewrite was over";
    }
    Journal again(path());
    again.open();
    EXPECT_EQ(mensagens(again.unloggedEntries()), c.waitingAfter);
}

std::vector<std::string> operator+(std::vector<std::string> texts, const std::string& more)
{
    texts.push_back(more);
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalRewriteMeanwhile,
    testing::Values(MeanwhileCase{"TheListenerAppendsAndSyncs",
                                  [](Journal& journal, const std::vector<quint64>&) {
                                      ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "durante"));
                                      ASSERT_TRUE(journal.sync());
                                  },
                                  numbers(200, 300) + "durante"},
                    MeanwhileCase{"TheListenerAppendsMoreThanASmallTail",
                                  [](Journal& journal, const std::vector<quint64>&) {
                                      for (int i = 300; i < 320; ++i)
                                          ASSERT_TRUE(
                                              journal.appendAlarm(moment, "Sala", numbered(i)));
                                      ASSERT_TRUE(journal.sync());
                                  },
                                  numbers(200, 320)},
                    MeanwhileCase{"TheLogMarksMoreLogged",
                                  [](Journal& journal, const std::vector<quint64>& sequences) {
                                      journal.markLogged(sequences[249]);
                                  },
                                  numbers(250, 300)},
                    MeanwhileCase{"TheLogMarksEverythingLoggedAndTheListenerAppends",
                                  [](Journal& journal, const std::vector<quint64>& sequences) {
                                      // The file is emptied: the rewrite holds what no longer is.
                                      journal.markLogged(sequences.back());
                                      ASSERT_TRUE(journal.appendAlarm(moment, "Sala", "durante"));
                                      ASSERT_TRUE(journal.sync());
                                  },
                                  {"durante"}}),
    test::caseName);

// The listener appends from its own thread while the log drains and the file is rewritten again
// and again: every alarm the log has not marked is there after a reopen, once and in order.
TEST_F(JournalRewrite, AppendsWhileTheLogDrainsAreAllKept)
{
    constexpr int total = 1500;
    std::vector<std::string> expected;
    {
        Journal journal(path());
        journal.open();
        std::thread listener([&] {
            // As the listener does: one sync for what it read in one go.
            for (int i = 0; i < total; ++i) {
                ASSERT_TRUE(journal.appendAlarm(moment, "Sala", numbered(i)));
                if (i % 10 == 9) {
                    ASSERT_TRUE(journal.sync());
                }
            }
        });
        // The window shows at once; the log writes in batches and keeps the last 100 waiting.
        int logged = 0;
        while (logged < total - 100) {
            const std::vector<JournalEntry> unshown = journal.unshownAlarms();
            if (!unshown.empty())
                journal.markShown(unshown.back().sequence);
            const std::vector<JournalEntry> batch = journal.unloggedEntries(50);
            if (batch.size() == 50 && logged + 50 <= total - 100) {
                journal.markLogged(batch.back().sequence);
                logged += 50;
            } else {
                std::this_thread::yield();
            }
        }
        listener.join();
        expected = mensagens(journal.unloggedEntries());
    }
    EXPECT_EQ(expected, numbers(total - 100, total));
    Journal again(path());
    again.open();
    EXPECT_EQ(mensagens(again.unloggedEntries()), expected);
}

} // namespace
} // namespace vorlen
