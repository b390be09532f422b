#pragma once

// Tables of named cases: a struct of a case whose `name` field says what the case is about, one
// test per row, each test named after its case and each failure telling which case it was.
//
//     struct ParseCase
//     {
//         const char* name;
//         ...
//     };
//     NAMED_CASE_TABLE(NamedParametersParse, ParseCase);
//
//     TEST_P(NamedParametersParse, ReplacesOnlyRealParameters) { ... GetParam() ... }
//     INSTANTIATE_TEST_SUITE_P(Cases, NamedParametersParse, testing::Values(...), test::caseName);
#include <gtest/gtest.h>
#include <ostream>
#include <string>

// A failing case prints as its name, not as the bytes of its struct. Stands beside the struct,
// in its namespace, where GoogleTest looks for it.
#define NAMED_CASE(Case)                                                                           \
    [[maybe_unused]] void PrintTo(const Case& c, std::ostream* os)                                 \
    {                                                                                              \
        *os << c.name;                                                                             \
    }                                                                                              \
    static_assert(true, "a semicolon follows")

// A named case and the fixture of its table, for tests that need nothing else around them;
// a fixture of more stands on its own beside NAMED_CASE.
#define NAMED_CASE_TABLE(Fixture, Case)                                                            \
    NAMED_CASE(Case);                                                                              \
    class Fixture : public testing::TestWithParam<Case>                                            \
    {}

namespace vorlen::test {

// The name generator of INSTANTIATE_TEST_SUITE_P: each test is named after its case.
inline constexpr auto caseName = [](const auto& info) {
    return std::string(info.param.name);
};

} // namespace vorlen::test
