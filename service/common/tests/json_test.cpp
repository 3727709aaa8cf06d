/*
 * Tests the shared JSON helpers: compactJson and indentedJson for the written form, and
 * parseObjectMembers followed by JsonFields::apply for reading. The reading rules are driven by a
 * table of ReadCase rows. Each row is parsed with trailing input refused and applied to a fresh
 * Fields. Fields starts at sentinel values, so a key that was never applied shows up as "unset",
 * -1 or false. A separate test checks that TrailingInput::Ignore accepts text after the object.
 */
#include <gtest/gtest.h>

#include "common/json_input.hpp"
#include "common/json_output.hpp"

namespace bmoor {
namespace {

using nlohmann::ordered_json;

TEST(JsonOutput, EscapesMarkupCharactersAndLineSeparators) {
    ordered_json value{{"url", "a?b=1&c=<d>"}, {"text", "x\u2028y\u2029z \u00e9"}};
    EXPECT_EQ(compactJson(value),
              R"({"url":"a?b=1\u0026c=\u003cd\u003e","text":"x\u2028y\u2029z )"
              "\u00e9\"}");
}

TEST(JsonOutput, IndentedFormHasTwoBlanksAndEmptyListAsBrackets) {
    ordered_json value{{"port", 1}, {"devices", ordered_json::array()}};
    EXPECT_EQ(indentedJson(value), "{\n  \"port\": 1,\n  \"devices\": []\n}");
}

// The defaults differ from every value the table reads, so a key that was absent or null can be
// told apart from one that was applied.
struct Fields {
    std::string name = "unset";
    int64_t port = -1;
    bool flag = false;

    JsonFields reader() {
        JsonFields fields;
        fields.text("name", name).integer("port", port).boolean("flag", flag);
        return fields;
    }
};

// ok says whether parsing plus applying must succeed; the expected values are checked only when it
// does.
struct ReadCase {
    const char* json;
    bool ok;
    const char* name = "";
    int64_t port = 0;
    bool flag = false;
};

// Lets gtest print a failing case as its JSON text.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.json; }

class JsonReadRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadRules, AppliesTheReadingRules) {
    const ReadCase& c = GetParam();
    Fields fields;
    auto members = parseObjectMembers(c.json, TrailingInput::Refuse);
    // A parse error is put into the same Result<> shape as an apply error, so one assertion covers
    // both stages.
    Result<> applied = members ? fields.reader().apply(*members) : Result<>(std::unexpected(members.error()));
    ASSERT_EQ(applied.has_value(), c.ok) << c.json;
    if (!c.ok) return;
    EXPECT_EQ(fields.name, c.name);
    EXPECT_EQ(fields.port, c.port);
    EXPECT_EQ(fields.flag, c.flag);
}

// The rows show the rules: keys match ignoring case, the last duplicate wins, null leaves a field
// as it was, and unknown keys of any shape are skipped. Integers span exactly int64, so
// 9223372036854775808 fails. A fraction or exponent, a string for a number or boolean, a
// non-object, and truncated or trailing input all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadRules,
    ::testing::Values(ReadCase{R"({"name":"a","port":5,"flag":true})", true, "a", 5, true},
                      ReadCase{R"({"NAME":"a","Port":5,"FLAG":true})", true, "a", 5, true},
                      ReadCase{R"({"port":1,"Port":2,"port":3})", true, "unset", 3, false},
                      ReadCase{R"({"port":5,"port":null})", true, "unset", 5, false},
                      ReadCase{R"({"other":[1,{"x":2}],"port":7})", true, "unset", 7, false},
                      ReadCase{R"({})", true, "unset", -1, false},
                      ReadCase{R"({"port":-9223372036854775808})", true, "unset", INT64_MIN, false},
                      ReadCase{R"({"port":9223372036854775807})", true, "unset", INT64_MAX, false},
                      ReadCase{R"({"port":9223372036854775808})", false},
                      ReadCase{R"({"port":47652.0})", false},
                      ReadCase{R"({"port":1e3})", false},
                      ReadCase{R"({"port":"47652"})", false},
                      ReadCase{R"({"flag":1})", false},
                      ReadCase{R"({"flag":"true"})", false},
                      ReadCase{R"({"name":5})", false},
                      ReadCase{R"([1,2])", false},
                      ReadCase{R"("text")", false},
                      ReadCase{R"(null)", false},
                      ReadCase{R"()", false},
                      ReadCase{R"({"port":1} x)", false},
                      ReadCase{R"({"port":1)", false}));

TEST(JsonRead, TrailingInputCanBeIgnored) {
    auto members = parseObjectMembers(R"({"port":1} trailing)", TrailingInput::Ignore);
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ(members->front().key, "port");
}

}  // namespace
}  // namespace bmoor
