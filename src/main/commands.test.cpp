/*
 * Checks the argument readers and the command table. A table-driven suite feeds each JSON text to
 * number_arg, bool_arg or string_arg and expects either no throw or a Failure whose message names
 * both the command and the argument key. Further tests expect values of the right type to come
 * back unchanged. They also expect dispatch to match names exactly, report unknown names by
 * returning false without replying, answer a handler whose argument read throws with an error
 * string, and let an async handler reply only when it calls the reply it was given.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

enum class Kind { Number, Boolean, String };

// One row of the table: the JSON argument text, which reader to apply, and whether that reader is
// expected to accept it.
struct ArgumentCase {
    const char* args;
    Kind kind;
    bool accepted;
    // Lets gtest label each parameterised case by its JSON text instead of printing the struct's
    // raw bytes.
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.args; }
};

class ArgumentReading : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentReading, FollowsTheTypeRules) {
    const auto& c = GetParam();
    Json args = Json::parse(c.args);
    // Runs the chosen reader under the command name widget_size and the key ancho, so a rejection
    // message can be checked for both strings.
    auto read = [&] {
        switch (c.kind) {
            case Kind::Number: number_arg(args, "widget_size", "ancho"); break;
            case Kind::Boolean: bool_arg(args, "widget_size", "ancho"); break;
            case Kind::String: string_arg(args, "widget_size", "ancho"); break;
        }
    };
    if (c.accepted) {
        EXPECT_NO_THROW(read());
    } else {
        try {
            read();
            // Reached only if the reader did not throw; an exception other than Failure escapes
            // the catch and fails the test as well.
            FAIL() << "accepted " << c.args;
        } catch (const Failure& f) {
            std::string text = f.what();
            EXPECT_NE(text.find("widget_size"), std::string::npos) << text;
            EXPECT_NE(text.find("ancho"), std::string::npos) << text;
        }
    }
}

// The rows spell out the rules. Numbers accept integers, fractions and large negatives, but not
// numeric strings, null, booleans, a missing key or a non-object. Booleans and strings reject
// other JSON types. Keys match case-sensitively, so Ancho is not ancho.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReading,
    ::testing::Values(ArgumentCase{R"({"ancho": 304})", Kind::Number, true},
                      ArgumentCase{R"({"ancho": 304.5})", Kind::Number, true},
                      ArgumentCase{R"({"ancho": -1e300})", Kind::Number, true},
                      ArgumentCase{R"({"ancho": "304"})", Kind::Number, false},
                      ArgumentCase{R"({"ancho": null})", Kind::Number, false},
                      ArgumentCase{R"({"alto": 1})", Kind::Number, false},
                      ArgumentCase{R"({"ancho": true})", Kind::Number, false},
                      ArgumentCase{R"([304])", Kind::Number, false},
                      ArgumentCase{R"({"ancho": false})", Kind::Boolean, true},
                      ArgumentCase{R"({"ancho": "true"})", Kind::Boolean, false},
                      ArgumentCase{R"({"ancho": 1})", Kind::Boolean, false},
                      ArgumentCase{R"({"ancho": ""})", Kind::String, true},
                      ArgumentCase{R"({"ancho": 7})", Kind::String, false},
                      ArgumentCase{R"({"Ancho": "x"})", Kind::String, false}));

TEST(Commands, ValuesOfTheRightTypeComeBackUnchanged) {
    EXPECT_DOUBLE_EQ(number_arg(Json::parse(R"({"ancho": 0.25})"), "c", "ancho"), 0.25);
    // An integral JSON value reads as the same double: 96 becomes 96.0.
    EXPECT_EQ(number_arg(Json::parse(R"({"ancho": 96})"), "c", "ancho"), 96.0);
    EXPECT_TRUE(bool_arg(Json::parse(R"({"visible": true})"), "c", "visible"));
    EXPECT_EQ(string_arg(Json::parse(R"({"state": "abc"})"), "c", "state"), "abc");
}

TEST(Commands, DispatchesByExactNameAndRunsNothingElse) {
    Commands table;
    int runs = 0;
    table.add("set_widget_visible", [&](const Json& args) -> Json {
        bool_arg(args, "set_widget_visible", "visible");
        ++runs;
        return nullptr;
    });
    std::vector<Answer> answers;
    Reply keep = [&](Answer a) { answers.push_back(std::move(a)); };

    // Name matching is case-sensitive; an unmatched name returns false and produces no answer at
    // all.
    EXPECT_FALSE(table.dispatch("Set_Widget_Visible", Json::object(), keep));
    EXPECT_FALSE(table.dispatch("unknown", Json::object(), keep));
    EXPECT_TRUE(answers.empty());

    // A known name returns true even with bad arguments. The throw from bool_arg becomes a failed
    // answer with a string value, and the increment after it never runs.
    EXPECT_TRUE(table.dispatch("set_widget_visible", Json::parse(R"({"visible": "true"})"), keep));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_TRUE(answers[0].value.is_string());  // a plain string, not an object
    EXPECT_EQ(runs, 0);

    // Keys the handler does not read, like extra, are ignored; the null it returns becomes a
    // successful answer.
    EXPECT_TRUE(table.dispatch("set_widget_visible", Json::parse(R"({"visible": true, "extra": 1})"), keep));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].ok);
    EXPECT_TRUE(answers[1].value.is_null());
    EXPECT_EQ(runs, 1);
}

TEST(Commands, AsynchronousCommandsAnswerWhenTheyAreDone) {
    Commands table;
    Reply later;
    table.add_async("oauth_wait", [&](const Json&, Reply reply) { later = std::move(reply); });
    std::optional<Answer> answer;
    // dispatch returns true at once, but the handler only stores the reply, so no answer exists
    // until later is invoked.
    EXPECT_TRUE(table.dispatch("oauth_wait", Json::object(), [&](Answer a) { answer = std::move(a); }));
    EXPECT_FALSE(answer);
    later(Answer::success("code"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, "code");
}

}  // namespace
}  // namespace volcet
