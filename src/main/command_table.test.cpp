/*
 * Checks the table register_commands builds, through Commands::dispatch with a FakeDesktop and an
 * idle source that never gives a reading, and no Wayland source.
 */
#include "main/command_table.h"

#include "main/fake_desktop.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

using testing::FakeDesktop;

struct NoIdle final : IdleTime {
    std::optional<double> seconds() override { return std::nullopt; }
};

struct Table : ::testing::Test {
    FakeDesktop desktop;
    NoIdle idle;
    // The immediately invoked lambda fills the table before each test body runs.
    Commands commands = [&] {
        Commands c;
        register_commands(c, desktop, idle);
        return c;
    }();
    std::optional<Answer> call(const std::string& name, const Json& args) {
        std::optional<Answer> answer;
        // nullopt means an unknown name. An async command that replies only later also leaves
        // answer empty, because only replies made during dispatch are captured.
        if (!commands.dispatch(name, args, [&](Answer a) { answer = std::move(a); })) return std::nullopt;
        return answer;
    }
};

TEST_F(Table, TheWidgetSignInAndUpdateCommandsAreThere) {
    for (const char* name : {"reiniciar", "oauth_wait", "oauth_port", "widget_size", "actualizable", "widget_agarrar",
                             "widget_arrastrar", "widget_soltar", "widget_tomar_foco", "widget_devolver_foco",
                             "set_widget_visible"})
        EXPECT_TRUE(commands.has(name)) << name;
    // Lookup is exact and case-sensitive.
    EXPECT_FALSE(commands.has("OAUTH_PORT"));
    EXPECT_FALSE(commands.has("Widget_size"));
}

TEST_F(Table, OauthPortAnswers47821WhateverTheArguments) {
    // The command returns oauth::kPuerto and never reads its arguments.
    for (const Json& args : {Json::object(), Json{{"x", 1}}, Json(nullptr), Json::array()}) {
        auto a = call("oauth_port", args);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->ok);
        EXPECT_EQ(a->value, 47821);
    }
}

TEST_F(Table, ArgumentErrorsRunNothing) {
    // Each call has a missing field or a field of the wrong type. It must be answered at once with
    // a failure.
    for (auto [name, args] : {std::pair{"oauth_wait", Json::object()}, std::pair{"oauth_wait", Json{{"state", 1}}},
                              std::pair{"reiniciar", Json{{"segundoPlano", "true"}}},
                              std::pair{"set_widget_visible", Json{{"visible", "true"}}},
                              std::pair{"widget_size", Json{{"alto", 1}, {"ancho", "1"}}}}) {
        auto a = call(name, args);
        ASSERT_TRUE(a) << name;
        EXPECT_FALSE(a->ok) << name;
    }
    // No quit was requested and the widget's values stay at the fake's starting ones, so nothing
    // ran past argument reading.
    EXPECT_TRUE(desktop.quits.empty());
    EXPECT_FALSE(desktop.widget().visible);
    EXPECT_EQ(desktop.widget().sz, (Size{508, 96}));
}

TEST_F(Table, WidgetCommandsWithoutArgumentsAnswerNull) {
    // These bodies return nullptr, which Commands::add turns into a success whose value is null.
    for (const char* name : {"widget_agarrar", "widget_arrastrar", "widget_soltar", "widget_tomar_foco",
                             "widget_devolver_foco"}) {
        auto a = call(name, Json::object());
        ASSERT_TRUE(a) << name;
        EXPECT_TRUE(a->ok) << name;
        EXPECT_EQ(a->value, nullptr) << name;
    }
}

}  // namespace
}  // namespace volcet
