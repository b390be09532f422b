// The log's writer keeps the promise of an ACK: every entry reaches the log exactly once, known by
// its identity rather than by its texts; what the server refuses waits, or is set aside in a file
// of its own, and is never simply dropped.
#include "eventlog/JournalWriter.h"

#include "journal/Journal.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using test::ScratchDatabase;

const QDateTime pressed(QDate(2026, 12, 17), QTime(7, 15, 2, 100));

std::vector<QByteArray> mensagens(const ScratchDatabase& database)
{
    std::vector<QByteArray> texts;
    for (const auto& row : database.historico())
        texts.push_back(row.mensagem.value_or(QByteArray("<NULL>")));
    return texts;
}

qint64 identities(const ScratchDatabase& database)
{
    const auto attachment = database.attach();
    FbTransaction transaction(*attachment);
    transaction.start();
    FbStatement count(*attachment, QStringLiteral("select count(*) from ENTRADAS"));
    count.prepare(transaction);
    FbCursor cursor = count.openCursor(transaction);
    return cursor.fetch() ? cursor.integer(0) : -1;
}

// A log that refuses the entry "recusada" for itself, and takes the others.
QStringList refusingOne()
{
    return ScratchDatabase::historicoDefinition() +
           QStringList{QStringLiteral("alter table HISTORICO add constraint RECUSA "
                                      "check (MENSAGEM <> 'recusada')")};
}

void appendAroundTheRefused(Journal& journal, const char* local)
{
    for (const char* text : {"antes", "recusada", "depois"})
        ASSERT_TRUE(journal.appendAlarm(pressed, local, text));
}

class JournalWriterFile : public testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("journal")); }

    // The journal file as it was before the work: as a crash between the commits of the work and
    // their marks leaves it. The work opens the journal and lets go of it.
    void crashBeforeTheMarks(const std::function<void()>& work)
    {
        const QString before = dir.filePath(QStringLiteral("before"));
        QFile::remove(before);
        ASSERT_TRUE(QFile::copy(path(), before));
        work();
        QFile::remove(path());
        ASSERT_TRUE(QFile::rename(before, path()));
    }

    QTemporaryDir dir;
    ScratchDatabase database;
};

// A panicking person presses twice within one second: two alarms, two rows. The writer is killed
// after writing them and before noting it; the next start knows them by their identities, and
// writes neither again nor takes one for the other.
TEST_F(JournalWriterFile, TwoIdenticalPressesInOneSecondAreTwoRowsAlsoAfterACrash)
{
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 12", "Socorro"));
        ASSERT_TRUE(journal.appendAlarm(pressed.addMSecs(400), "Sala 12", "Socorro"));
    }
    for (int run = 0; run < 2; ++run) {
        crashBeforeTheMarks([&] {
            Journal journal(path());
            journal.open();
            ASSERT_EQ(journal.unloggedCount(), 2u) << "both of unknown outcome";
            JournalWriter writer(database.settings(), journal);
            ASSERT_TRUE(writer.write());
            EXPECT_EQ(journal.unloggedCount(), 0u);
        });
        EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"Socorro", "Socorro"}))
            << "run " << run;
    }
    EXPECT_EQ(identities(database), 2);
}

// Two desks of a central log, each with a journal of its own, log identical alarms in the same
// second; after a crash of one of them, neither hides the other's.
TEST_F(JournalWriterFile, AnIdenticalAlarmOfAnotherDeskDoesNotHideOne)
{
    Journal other;
    ASSERT_TRUE(other.appendAlarm(pressed, "Sala 12", "Socorro"));
    ConnectionSettings otherDesk = database.settings();
    otherDesk.desk = QStringLiteral("OUTRA");
    JournalWriter otherWriter(otherDesk, other);
    ASSERT_TRUE(otherWriter.write());
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 12", "Socorro"));
    }
    Journal journal(path());
    journal.open();
    JournalWriter writer(database.settings(), journal);
    ASSERT_TRUE(writer.write());
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"Socorro", "Socorro"}));
}

// Another copy of the program still finishing with the same journal while this one started: the
// entry it wrote meanwhile is not written twice.
TEST_F(JournalWriterFile, AnEntryWrittenMeanwhileByAnotherCopyIsNotWrittenTwice)
{
    Journal journal(path());
    journal.open();
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "um"));
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 2", "dois"));
    {
        // The other copy's view of the same journal: the same identity, the same numbers.
        Journal copy(dir.filePath(QStringLiteral("copy")));
        QFile::copy(path(), dir.filePath(QStringLiteral("copy")));
        copy.open();
        copy.markMaybeLogged(SIZE_MAX);
        JournalWriter elsewhere(database.settings(), copy);
        ASSERT_TRUE(elsewhere.write());
    }
    JournalWriter writer(database.settings(), journal);
    ASSERT_TRUE(writer.write());
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"um", "dois"}));
    EXPECT_EQ(journal.unloggedCount(), 0u);
}

// The journal brought back from a copy (a VM snapshot, a restored home folder): it gives out
// numbers again that its later self already logged under the same identity. The rows there are
// other entries, so the new ones are written, under a new identity, and the old rows stay.
TEST_F(JournalWriterFile, AJournalRestoredFromACopyWritesItsNewEntries)
{
    const QString copy = dir.filePath(QStringLiteral("copy"));
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "um"));
        JournalWriter writer(database.settings(), journal);
        ASSERT_TRUE(writer.write());
        ASSERT_TRUE(QFile::copy(path(), copy)) << "the alarm waits to be shown, so it is there";
        ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 2", "dois"));
        ASSERT_TRUE(writer.write());
    }
    QFile::remove(path());
    ASSERT_TRUE(QFile::rename(copy, path()));
    Journal restored(path());
    restored.open();
    const quint64 before = restored.identity();
    ASSERT_TRUE(restored.appendAlarm(pressed, "Sala 3", "tr\xEAs"));
    JournalWriter writer(database.settings(), restored);
    ASSERT_TRUE(writer.write());
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"um", "dois", "tr\xEAs"}));
    EXPECT_NE(restored.identity(), before);
    EXPECT_EQ(identities(database), 3);
    EXPECT_EQ(restored.unloggedCount(), 0u);
}

// Two copies of the program on one journal at its hand-over: the first still writing in its
// grace, its batch not committed, when the second reads the same entries. The first one's batch
// is then rolled back: the second must not have taken it for logged.
TEST_F(JournalWriterFile, AnotherCopysBatchRolledBackIsWrittenStill)
{
    Journal journal(path());
    journal.open();
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "um"));
    const auto first = database.attach();
    FbTransaction batch(*first);
    batch.start();
    FbStatement row(*first, QStringLiteral("insert into ENTRADAS (MESA, DIARIO, SEQUENCIA, "
                                           "RECEBIDO, TIPO, LOCAL, MENSAGEM) values ('%1', %2, "
                                           "1, '2026-12-17 07:15:02.1000', 1, 'Sala 1', 'um')")
                                .arg(database.settings().desk)
                                .arg(static_cast<qint64>(journal.identity())));
    row.prepare(batch);
    row.execute(batch);

    JournalWriter writer(database.settings(), journal);
    EXPECT_FALSE(writer.write()) << "the entry waits for the other copy's outcome";
    EXPECT_EQ(journal.unloggedCount(), 1u);
    batch.rollback();
    EXPECT_TRUE(writer.write());
    EXPECT_EQ(mensagens(database), (std::vector<QByteArray>{"um"}));
    EXPECT_EQ(identities(database), 1);
}

// A log set up before entries had identities still works: an entry of unknown outcome is
// checked by its texts and time there.
TEST_F(JournalWriterFile, ALogWithoutIdentitiesIsCheckedByTexts)
{
    ScratchDatabase old(ScratchDatabase::historicoDefinition().mid(0, 2));
    {
        Journal journal(path());
        journal.open();
        ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "gravado antes da queda"));
        ASSERT_TRUE(journal.appendAlarm(pressed.addSecs(1), "Sala 2", "nunca gravado"));
    }
    test::insertEvents(old, {{pressed.addMSecs(-100), "Sala 1", "gravado antes da queda"}});
    Journal journal(path());
    journal.open();
    JournalWriter writer(old.settings(), journal);
    ASSERT_TRUE(writer.write());
    EXPECT_EQ(mensagens(old), (std::vector<QByteArray>{"gravado antes da queda", "nunca gravado"}));
}

// The database takes no row for a while (maintenance: the privilege taken away, the database
// read-only; here a rule of the table's that refuses every row): the entries wait, are told,
// and are written once it takes rows again.
TEST_F(JournalWriterFile, ADatabaseThatTakesNoRowKeepsTheEntriesWaiting)
{
    ScratchDatabase closed(
        ScratchDatabase::historicoDefinition() +
        QStringList{QStringLiteral("create table MANUTENCAO (ATIVA integer)"),
                    QStringLiteral("insert into MANUTENCAO values (1)"),
                    QStringLiteral("create exception FECHADO 'em manutencao'"),
                    QStringLiteral("create trigger HISTORICO_FECHADO for HISTORICO "
                                   "before insert as begin "
                                   "if (exists (select 1 from MANUTENCAO where ATIVA = 1)) "
                                   "then exception FECHADO; end")});
    Journal journal(path());
    journal.open();
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "durante a manuten\xE7\xE3o"));
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 2", "tamb\xE9m"));
    JournalWriter writer(closed.settings(), journal);
    EXPECT_FALSE(writer.write()) << "they wait";
    EXPECT_FALSE(writer.isLogWritable());
    EXPECT_TRUE(writer.logFailure().contains(QStringLiteral("FECHADO")))
        << writer.logFailure().toStdString();
    EXPECT_EQ(journal.unloggedCount(), 2u);
    EXPECT_FALSE(QFile::exists(JournalWriter::refusedPathBeside(path())));

    closed.execute({QStringLiteral("update MANUTENCAO set ATIVA = 0")});
    EXPECT_TRUE(writer.write());
    EXPECT_TRUE(writer.isLogWritable());
    EXPECT_EQ(mensagens(closed),
              (std::vector<QByteArray>{"durante a manuten\xE7\xE3o", "tamb\xE9m"}));
}

// The right to insert taken away and granted again while the writer waits: an attachment keeps
// the rights it was made with, so the grant is seen on a fresh one. Here a rule of the table's
// stands for the rights: it refuses every attachment made up to a number, and the grant moves
// the number to just before the test's own next attachment.
TEST_F(JournalWriterFile, ARightGrantedAgainIsSeenAtTheNextTry)
{
    ScratchDatabase guarded(
        ScratchDatabase::historicoDefinition() +
        QStringList{QStringLiteral("create table DIREITO (ATE bigint)"),
                    QStringLiteral("insert into DIREITO values (0)"),
                    QStringLiteral("create exception SEM_DIREITO 'no permission for INSERT'"),
                    QStringLiteral("create trigger HISTORICO_DIREITO for HISTORICO "
                                   "before insert as begin "
                                   "if (current_connection <= (select ATE from DIREITO)) "
                                   "then exception SEM_DIREITO; end")});
    Journal journal(path());
    journal.open();
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "antes"));
    JournalWriter writer(guarded.settings(), journal);
    EXPECT_TRUE(writer.write());

    guarded.execute({QStringLiteral("update DIREITO set ATE = 9223372036854775807")});
    ASSERT_TRUE(journal.appendAlarm(pressed, "Sala 1", "sem direito"));
    EXPECT_FALSE(writer.write()) << "it waits";
    EXPECT_EQ(journal.unloggedCount(), 1u);

    guarded.execute({QStringLiteral("update DIREITO set ATE = current_connection")});
    EXPECT_TRUE(writer.write()) << writer.logFailure().toStdString();
    EXPECT_TRUE(writer.isLogWritable());
    EXPECT_EQ(mensagens(guarded), (std::vector<QByteArray>{"antes", "sem direito"}));
}

// An entry that the server refuses for itself alone, while it takes the others, is set aside in
// the file of refused entries with the server's words; the others go on.
TEST_F(JournalWriterFile, AnEntryRefusedForItselfIsSetAsideInTheFileOfRefusedEntries)
{
    ScratchDatabase picky(refusingOne());
    Journal journal(path());
    journal.open();
    appendAroundTheRefused(journal, "=Sala");
    const QString refused = JournalWriter::refusedPathBeside(path());
    JournalWriter writer(picky.settings(), journal, refused);
    EXPECT_TRUE(writer.write());
    EXPECT_EQ(mensagens(picky), (std::vector<QByteArray>{"antes", "depois"}));
    EXPECT_EQ(journal.unloggedCount(), 0u);

    QFile file(refused);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the refused entry is kept";
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].trimmed(), QByteArray("recebido,local,mensagem,erro"));
    EXPECT_TRUE(lines[1].startsWith("2026-12-17 07:15:02,'=Sala,recusada,")) << lines[1].data();
    EXPECT_TRUE(lines[1].contains("RECUSA")) << "with the server's words";
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions{});
}

// The file of refused entries cannot be written (its folder is gone): the refused entry is not
// taken for logged, but waits with those after it, told, until the file can take it.
TEST_F(JournalWriterFile, ARefusedEntryThatCannotBeSetAsideWaits)
{
    ScratchDatabase picky(refusingOne());
    Journal journal(path());
    journal.open();
    appendAroundTheRefused(journal, "Sala");
    const QString folder = dir.filePath(QStringLiteral("recusadas"));
    const QString refused = folder + QStringLiteral("/refused-entries.csv");
    JournalWriter writer(picky.settings(), journal, refused);
    EXPECT_FALSE(writer.write()) << "the refused entry waits";
    EXPECT_FALSE(writer.isLogWritable());
    EXPECT_TRUE(writer.logFailure().contains(refused)) << writer.logFailure().toStdString();
    EXPECT_EQ(journal.unloggedCount(), 2u);
    EXPECT_EQ(mensagens(picky), (std::vector<QByteArray>{"antes"}));

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(writer.write());
    EXPECT_EQ(journal.unloggedCount(), 0u);
    EXPECT_EQ(mensagens(picky), (std::vector<QByteArray>{"antes", "depois"}));
    QFile file(refused);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(",recusada,"));
}

} // namespace
} // namespace vorlen
