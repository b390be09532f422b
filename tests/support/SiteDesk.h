#pragma once

// A desk of a central log as the program makes it, for the site's tests: its journal, the
// writer of its entries and the site's feed, and what the feed told it.
#include "common/Clock.h"
#include "site/SiteFeed.h"
#include "support/JournalLog.h"

#include <QObject>
#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace vorlen::test {

// What a desk hears from the site's feed.
struct Heard
{
    explicit Heard(SiteFeed& feed)
    {
        QObject::connect(&feed, &SiteFeed::alarmsArrived, &context,
                         [this](const std::vector<SiteAlarm>& arrived) {
                             alarms.insert(alarms.end(), arrived.begin(), arrived.end());
                         });
        QObject::connect(&feed, &SiteFeed::attended, &context,
                         [this](const std::vector<SiteAttendance>& arrived) {
                             attendances.insert(attendances.end(), arrived.begin(), arrived.end());
                         });
        QObject::connect(&feed, &SiteFeed::hearingChanged, &context,
                         [this](bool hearing, const QString&) { states.push_back(hearing); });
    }

    QStringList messages() const
    {
        QStringList texts;
        for (const SiteAlarm& alarm : alarms)
            texts << QString::fromLatin1(alarm.mensagem);
        return texts;
    }

    QObject context;
    std::vector<SiteAlarm> alarms;
    std::vector<SiteAttendance> attendances;
    std::vector<bool> states;
};

// One desk of the site as the program makes it: a journal, the writer of its entries (on the
// test's thread) and the site's feed (on a thread of its own), under the desk's name.
struct Desk
{
    static ConnectionSettings named(ConnectionSettings settings, const QString& name)
    {
        settings.desk = name;
        return settings;
    }

    Desk(const ConnectionSettings& settings, const QString& name,
         std::chrono::minutes missed = std::chrono::minutes(15), const QString& journalPath = {})
        : log(named(settings, name), journalPath), feed(named(settings, name), log.journal, missed),
          heard(feed)
    {}

    // An alarm received at `when`, written to the log at once; its identity.
    EntryIdentity receive(const char* mensagem, const QDateTime& when = Clock::now())
    {
        log.journal.appendAlarm(when, "Sala 12", mensagem);
        const quint64 sequence = log.journal.unloggedEntries().back().sequence;
        EXPECT_TRUE(log.writer.write()) << log.writer.logFailure().toStdString();
        return {log.journal.identity(), sequence};
    }

    JournalLog log;
    SiteFeed feed;
    Heard heard;
};

} // namespace vorlen::test
