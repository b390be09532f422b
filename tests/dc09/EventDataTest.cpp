#include "dc09/EventData.h"

#include "dc09/EventCatalog.h"
#include "support/CaseTable.h"
#include "support/TextPrinting.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace vorlen::dc09;

namespace {

// An event as one line: "alarm SIA PA zone 501 Pânico @1234", the panel's text in brackets.
QString describe(const Event& event)
{
    const char* kinds[] = {"", "zone ", "user ", "area "};
    QString line =
        QStringLiteral("%1 %2%3 %4%5 %6")
            .arg(QLatin1String(event.alarm ? "alarm" : "event"),
                 QLatin1String(event.knownCode ? "" : "unknown "), QString::fromLatin1(event.code),
                 QLatin1String(kinds[static_cast<int>(event.addressKind)]),
                 QString::fromLatin1(event.address), event.description);
    line = line.simplified();
    if (!event.text.isEmpty())
        line += QStringLiteral(" [%1]").arg(QString::fromLatin1(event.text));
    return line + QStringLiteral(" @") + QString::fromLatin1(event.account);
}

struct SiaCase
{
    const char* name;
    QByteArray data;
    QStringList events;
};
NAMED_CASE_TABLE(SiaEventsTest, SiaCase);

TEST_P(SiaEventsTest, ReadsEachCodeWithWhatItMeans)
{
    const SiaCase& c = GetParam();
    const std::optional<SiaData> data = ReadSiaData(c.data);
    QStringList events;
    if (data)
        for (const Event& event : SiaEvents(*data, "HEAD"))
            events << describe(event);
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiaEventsTest,
    testing::Values(
        SiaCase{"Panic", "#1234|Nri1/PA501", {"alarm SIA PA zone 501 Pânico @1234"}},
        SiaCase{"HoldUp", "|NHA3", {"alarm SIA HA zone 3 Assalto ou coação @HEAD"}},
        SiaCase{"Medical", "NMA12", {"alarm SIA MA zone 12 Emergência médica @HEAD"}},
        SiaCase{"Emergency", "NQA1", {"alarm SIA QA zone 1 Emergência @HEAD"}},
        SiaCase{
            "FireWithoutSeparators", "#12345A|NFA129", {"alarm SIA FA zone 129 Incêndio @12345A"}},
        SiaCase{"Heat", "NKA7", {"alarm SIA KA zone 7 Calor @HEAD"}},
        SiaCase{"PanicRestore", "NPR501", {"event SIA PR zone 501 Restauração: Pânico @HEAD"}},
        SiaCase{"Burglary", "NBA4", {"event SIA BA zone 4 Intrusão @HEAD"}},
        SiaCase{"ClosingByUser",
                "#123456|Nri1CL0^VX FRONTE ^",
                {"event SIA CL user 0 Fechamento (armado) [VX FRONTE ] @123456"}},
        SiaCase{"HeatRestoreWithText",
                "#123456|Nri0KR1^TAST. 001 ^",
                {"event SIA KR zone 1 Restauração: Calor [TAST. 001 ] @123456"}},
        SiaCase{"OpeningWithTrailingCode",
                "#006969|Nri04/OP001NM",
                {"event SIA OP user 001 Abertura (desarmado) @006969"}},
        SiaCase{"UnknownCodeIsAnEvent",
                "|Nri2/JC12",
                {"event unknown SIA JC zone 12 Código desconhecido @HEAD"}},
        SiaCase{"WithoutTheNewEventLetter",
                "OP001",
                {"event SIA OP user 001 Abertura (desarmado) @HEAD"}},
        SiaCase{"UserFromModifier", "Nid3/RX", {"event SIA RX user 3 Teste manual @HEAD"}},
        SiaCase{"ZoneBeforeTheUserModifier", "Nid3/PA2", {"alarm SIA PA zone 2 Pânico @HEAD"}},
        SiaCase{"PanicWithUserOnly", "Nid3/PA", {"alarm SIA PA user 3 Pânico @HEAD"}},
        SiaCase{"Several",
                "Nri1/PA501/FA2/RP",
                {"alarm SIA PA zone 501 Pânico @HEAD", "alarm SIA FA zone 2 Incêndio @HEAD",
                 "event SIA RP Teste periódico @HEAD"}},
        SiaCase{"TextWithSlash",
                "NPA1^A/B^/FA2",
                {"alarm SIA PA zone 1 Pânico [A/B] @HEAD", "alarm SIA FA zone 2 Incêndio @HEAD"}},
        SiaCase{"TextMessage",
                "#1234|AHello desk",
                {"event SIA A Mensagem do painel [Hello desk] @1234"}},
        SiaCase{"NoCode", "#1234|Nri1", {}}, SiaCase{"Nothing", "", {}},
        SiaCase{"LowerCaseOnly", "nri1pa2", {}}),
    vorlen::test::caseName);

TEST(SiaEvents, AtMostSixteenCodesOfOneBlockAreRead)
{
    QByteArray data = "N";
    for (int i = 0; i < 50; ++i)
        data += "PA1/";
    EXPECT_EQ(ReadSiaData(data)->codes.size(), maxSiaCodes);
}

struct ContactIdCase
{
    const char* name;
    QByteArray data;
    QString event;
};
NAMED_CASE_TABLE(ContactIdTest, ContactIdCase);

TEST_P(ContactIdTest, ReadsTheEventWithWhatItMeans)
{
    const ContactIdCase& c = GetParam();
    const std::optional<ContactId> id = ReadContactId(c.data);
    EXPECT_EQ(id ? describe(ContactIdEvent(*id, "HEAD")) : QString(), c.event);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContactIdTest,
    testing::Values(
        ContactIdCase{"Panic", "#1234|1120 01 012", "alarm CID E120 zone 012 Pânico @1234"},
        ContactIdCase{"PanicRestore", "#1234|3120 01 012",
                      "event CID R120 zone 012 Restauração: Pânico @1234"},
        ContactIdCase{"PanicStillPresent", "#1234|6120 01 012",
                      "alarm CID P120 zone 012 Pânico (ainda presente) @1234"},
        ContactIdCase{"Duress", "#1234|1121 01 005", "alarm CID E121 user 005 Coação @1234"},
        ContactIdCase{"SilentPanic", "|1122 00 001",
                      "alarm CID E122 zone 001 Pânico silencioso @HEAD"},
        ContactIdCase{"Medical", "#1234|1100 00 001",
                      "alarm CID E100 zone 001 Emergência médica @1234"},
        ContactIdCase{"Fire", "#12345A|1110 00 129", "alarm CID E110 zone 129 Incêndio @12345A"},
        ContactIdCase{"Smoke", "1111 00 003", "alarm CID E111 zone 003 Fumaça @HEAD"},
        // A code of the panic group that the desk does not know is still shown as an alarm.
        ContactIdCase{"UnknownPanicGroupCode", "#1234|1127 00 001",
                      "alarm unknown CID E127 zone 001 Pânico @1234"},
        ContactIdCase{"UnknownQualifierOfAPanicIsShown", "#1234|2120 00 001",
                      "alarm unknown CID 2120 zone 001 Pânico @1234"},
        ContactIdCase{"Burglary", "#1234|1130 01 004", "event CID E130 zone 004 Intrusão @1234"},
        ContactIdCase{"Closing", "#4F39|3401 01 057",
                      "event CID R401 user 057 Fechamento (armado) pelo usuário @4F39"},
        ContactIdCase{"Opening", "#4F39|1401 01 057",
                      "event CID E401 user 057 Abertura (desarmado) pelo usuário @4F39"},
        ContactIdCase{"PeriodicTest", "#1234|1602 00 000",
                      "event CID E602 zone 000 Teste periódico @1234"},
        ContactIdCase{"UnknownCode", "#1111|1999 00 001",
                      "event unknown CID E999 zone 001 Código desconhecido @1111"},
        ContactIdCase{"WithoutSpaces", "#1234|112001012", "alarm CID E120 zone 012 Pânico @1234"},
        ContactIdCase{"PadInFront", "ppppp1110 00 129", "alarm CID E110 zone 129 Incêndio @HEAD"},
        ContactIdCase{"HexZone", "#1234|1130 01 0B4", "event CID E130 zone 0B4 Intrusão @1234"},
        ContactIdCase{"TooShort", "#1234|1120 01 01", ""},
        ContactIdCase{"QualifierNotADigit", "#1234|X120 01 012", ""},
        ContactIdCase{"LetterInTheCode", "#1234|112G 01 012", ""}, ContactIdCase{"Empty", "", ""}),
    vorlen::test::caseName);

} // namespace
