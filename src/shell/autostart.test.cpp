/*
 * Tests the login autostart entry: the text and quoting of its Exec line, the refusal of control
 * characters, and enabling, asking and disabling, each time in a fresh temporary folder.
 */
#include "shell/autostart.h"
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace volcet {
namespace {

TEST(AutostartEntry, StartsThisExecutableInTheBackground) {
    std::string entry = autostart_entry("volcet.time", "/opt/volcet-time.app/bin/volcet-time");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/volcet-time.app/bin/volcet-time\" --background\n"), std::string::npos);
    EXPECT_NE(entry.find("\nName=volcet.time\n"), std::string::npos);
}

// A path with a space stays one quoted argument. A $ or a quote gets a backslash, which is then
// doubled, so the C++ literal shows four; a percent sign is doubled.
TEST(AutostartEntry, QuotesPathsSoTheyStayOneArgument) {
    EXPECT_EQ(quote_exec_argument("/home/a b/x"), "\"/home/a b/x\"");
    EXPECT_EQ(quote_exec_argument("/x/$HOME"), "\"/x/\\\\$HOME\"");
    EXPECT_EQ(quote_exec_argument("/x/100%"), "\"/x/100%%\"");
    EXPECT_EQ(quote_exec_argument("/x/\"q\""), "\"/x/\\\\\"q\\\\\"\"");
}

TEST(AutostartEntry, RefusesAPathWithAControlCharacter) {
    // A line feed, carriage return, tab or DEL anywhere in the path must throw both from
    // autostart_entry and from enable, and enable must leave no entry behind. Non-ASCII UTF-8,
    // whose bytes are all above 0x7f, is accepted.
    for (const char* path : {"/opt/x\nExec=/bin/evil", "/opt/x\rY", "/opt/\tx", "/opt/x\x7f"}) {
        EXPECT_THROW(autostart_entry("volcet.time", path), std::runtime_error) << path;
        char dir_template[] = "/tmp/volcet-autostart-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir_template));
        Autostart autostart("volcet.time", "volcet-time", std::filesystem::path(dir_template) / "autostart");
        EXPECT_THROW(autostart.enable(path), std::runtime_error);
        EXPECT_FALSE(autostart.is_enabled());
        std::filesystem::remove_all(dir_template);
    }
    EXPECT_NO_THROW(autostart_entry("volcet.time", "/opt/ñandú €/x"));
}

TEST(Autostart, EnableDisableAndAsk) {
    char dir_template[] = "/tmp/volcet-autostart-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    Autostart autostart("volcet.time", "volcet-time", std::filesystem::path(dir_template) / "autostart");
    EXPECT_EQ(autostart.entry_path(), std::filesystem::path(dir_template) / "autostart/volcet-time.desktop");
    EXPECT_FALSE(autostart.is_enabled());
    autostart.enable("/usr/bin/volcet-time");
    EXPECT_TRUE(autostart.is_enabled());
    std::ifstream in(autostart.entry_path());
    std::stringstream text;
    text << in.rdbuf();
    // The written file holds exactly the text that autostart_entry builds.
    EXPECT_EQ(text.str(), autostart_entry("volcet.time", "/usr/bin/volcet-time"));
    autostart.disable();
    EXPECT_FALSE(autostart.is_enabled());
    // Disabling when no entry exists does not throw.
    EXPECT_NO_THROW(autostart.disable());
    std::filesystem::remove_all(dir_template);
}

}  // namespace
}  // namespace volcet
