#include "firebird/NamedParameters.h"

#include "support/CaseTable.h"

#include <gtest/gtest.h>

namespace vorlen {
namespace {

struct ParseCase
{
    const char* name;
    const char* sql;
    const char* expectedSql;
    QStringList expectedNames;
};

NAMED_CASE_TABLE(NamedParametersParse, ParseCase);

TEST_P(NamedParametersParse, ReplacesOnlyRealParameters)
{
    const ParseCase& c = GetParam();
    const NamedParameters parsed{QString::fromUtf8(c.sql)};
    EXPECT_EQ(parsed.sql(), QString::fromUtf8(c.expectedSql));
    EXPECT_EQ(parsed.names(), c.expectedNames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedParametersParse,
    testing::Values(
        ParseCase{"InsertStatement",
                  "insert into HISTORICO\n  (DATA, LOCAL, MENSAGEM)\nvalues\n"
                  "  (:DATA, :LOCAL, :MENSAGEM)",
                  "insert into HISTORICO\n  (DATA, LOCAL, MENSAGEM)\nvalues\n  (?, ?, ?)",
                  {"DATA", "LOCAL", "MENSAGEM"}},
        ParseCase{"NoParameters", "select * from HISTORICO", "select * from HISTORICO", {}},
        ParseCase{"NamesAreUpperCased",
                  "where DATA between :dataIni and :DataFim",
                  "where DATA between ? and ?",
                  {"DATAINI", "DATAFIM"}},
        ParseCase{"RepeatedName", "where A = :X or B = :X", "where A = ? or B = ?", {"X", "X"}},
        ParseCase{"BlockHeaderOnly",
                  "execute block (DATA timestamp = :DATA, K bigint = :K)\nreturns (N int)\n"
                  "as declare X char(8);\nbegin insert into T values (:DATA) returning "
                  "RDB$DB_KEY into :X; insert into U values (:K, :X); end",
                  "execute block (DATA timestamp = ?, K bigint = ?)\nreturns (N int)\n"
                  "as declare X char(8);\nbegin insert into T values (:DATA) returning "
                  "RDB$DB_KEY into :X; insert into U values (:K, :X); end",
                  {"DATA", "K"}},
        ParseCase{"AsOutsideABlockIsNoBody",
                  "select A as B from T where C = :C",
                  "select A as B from T where C = ?",
                  {"C"}},
        ParseCase{"NameWithDigitsUnderscoreDollar",
                  "values (:OLD_COMENTARIO2, :A$B)",
                  "values (?, ?)",
                  {"OLD_COMENTARIO2", "A$B"}},
        ParseCase{"RowKey",
                  "update HISTORICO set COMENTARIO = :COMENTARIO\nwhere RDB$DB_KEY = :DB_KEY",
                  "update HISTORICO set COMENTARIO = ?\nwhere RDB$DB_KEY = ?",
                  {"COMENTARIO", "DB_KEY"}},
        ParseCase{"ColonInStringLiteral",
                  "select 'at 12:30 :X' from T where A = :A",
                  "select 'at 12:30 :X' from T where A = ?",
                  {"A"}},
        ParseCase{"DoubledQuoteInLiteral",
                  "select 'it''s :NOT' , :YES from T",
                  "select 'it''s :NOT' , ? from T",
                  {"YES"}},
        ParseCase{"QuotedIdentifier",
                  "select \"a:b\", \"say \"\":no\"\"\" from T where X = :X",
                  "select \"a:b\", \"say \"\":no\"\"\" from T where X = ?",
                  {"X"}},
        ParseCase{"LineComment",
                  "select 1 -- :NOT here\nfrom T where A = :A",
                  "select 1 -- :NOT here\nfrom T where A = ?",
                  {"A"}},
        ParseCase{"LineCommentAtEnd", "select :A from T -- :NOT", "select ? from T -- :NOT", {"A"}},
        ParseCase{"BlockComment",
                  "select /* :NOT\n 'x */ :A from T",
                  "select /* :NOT\n 'x */ ? from T",
                  {"A"}},
        ParseCase{"AlternativeQuoting",
                  "select q'{it's :NOT}', Q'!:NOT!', :A from T",
                  "select q'{it's :NOT}', Q'!:NOT!', ? from T",
                  {"A"}},
        ParseCase{"WordEndingInQIsNoQuoting", "select :A from seq'x", "select ? from seq'x", {"A"}},
        ParseCase{"LoneColonAndMinus",
                  "select a - b, ': ', :1 from T",
                  "select a - b, ': ', :1 from T",
                  {}},
        ParseCase{"UnterminatedLiteralRunsToEnd", "select ':A", "select ':A", {}},
        ParseCase{"Latin1Text",
                  "select 'S\xc3\xa3o :X' from T where A = :A",
                  "select 'S\xc3\xa3o :X' from T where A = ?",
                  {"A"}}),
    test::caseName);

TEST(NamedParameters, PositionsOfAName)
{
    const NamedParameters parsed(QStringLiteral("where A = :X and B = :Y or C = :x"));
    EXPECT_EQ(parsed.positionsOf(QStringLiteral("x")), (std::vector<unsigned>{0, 2}));
    EXPECT_EQ(parsed.positionsOf(QStringLiteral("Y")), (std::vector<unsigned>{1}));
    EXPECT_TRUE(parsed.positionsOf(QStringLiteral("Z")).empty());
}

} // namespace
} // namespace vorlen
