// The token store against a real Secret Service: gnome-keyring on the test's
// session bus, unlocked by the test (run under dbus-run-session).
#include "shell/platform/secret_store.h"
#include "sni_host.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace volcet {
namespace {

using testing::spin_until;

// Not the application's own schema: a test never touches a real token.
constexpr const char* kTestIdentifier = "com.volcetmedia.time.test";

bool secret_service_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Starts gnome-keyring with a fresh login keyring, unlocked, in a scratch
// data folder; the daemon outlives the test for the rest of the session. One
// test only, so parallel runs never start two.
std::string start_unlocked_keyring() {
    if (secret_service_running()) return {};
    gchar* daemon = g_find_program_in_path("gnome-keyring-daemon");
    if (!daemon) return "gnome-keyring-daemon is not installed";
    g_free(daemon);
    std::string scratch = (std::filesystem::temp_directory_path() / "volcet-keyring-XXXXXX").string();
    if (!g_mkdtemp(scratch.data())) return "no scratch folder";
    std::string command = "env XDG_DATA_HOME='" + scratch + "' XDG_RUNTIME_DIR='" + scratch +
                          "' sh -c \"printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null\"";
    if (std::system(command.c_str()) != 0) return "gnome-keyring-daemon failed to start";
    if (!spin_until(secret_service_running, 5000)) return "the Secret Service did not appear";
    return {};
}

class SecretStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a D-Bus session bus: run the tests under dbus-run-session";
        if (std::string problem = start_unlocked_keyring(); !problem.empty()) GTEST_SKIP() << problem;
        store = make_secret_service_store(kTestIdentifier, "volcet.time (test)");
        ASSERT_TRUE(run([&](Reply r) { store->remove(std::move(r)); }).ok);
    }
    void TearDown() override {
        if (store) run([&](Reply r) { store->remove(std::move(r)); });
    }

    // Starts one call and turns the loop until it answers. The answer never
    // comes inside the call itself: the main thread is not held up.
    Answer run(const std::function<void(Reply)>& start) {
        std::optional<Answer> answer;
        start([&](Answer a) { answer = std::move(a); });
        EXPECT_FALSE(answer) << "answered before the loop turned";
        EXPECT_TRUE(spin_until([&] { return answer.has_value(); }, 10000)) << "no answer";
        return answer.value_or(Answer::failure("no answer"));
    }

    std::unique_ptr<CredentialStore> store;
};

TEST_F(SecretStore, ReadWriteReplaceRemove) {
    Answer none = run([&](Reply r) { store->read(std::move(r)); });
    ASSERT_TRUE(none.ok) << none.value;
    EXPECT_TRUE(none.value.is_null());

    ASSERT_TRUE(run([&](Reply r) { store->write("tok-1.ñ/é", std::move(r)); }).ok);
    Answer first = run([&](Reply r) { store->read(std::move(r)); });
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value, "tok-1.ñ/é");

    ASSERT_TRUE(run([&](Reply r) { store->write("tok-2", std::move(r)); }).ok);
    EXPECT_EQ(run([&](Reply r) { store->read(std::move(r)); }).value, "tok-2");

    // A second store of the same application sees the same single item.
    auto other = make_secret_service_store(kTestIdentifier, "volcet.time (test)");
    EXPECT_EQ(run([&](Reply r) { other->read(std::move(r)); }).value, "tok-2");

    Answer removed = run([&](Reply r) { store->remove(std::move(r)); });
    ASSERT_TRUE(removed.ok);
    EXPECT_TRUE(removed.value.is_null());
    EXPECT_TRUE(run([&](Reply r) { other->read(std::move(r)); }).value.is_null());
    // Removing when there is nothing is not an error.
    EXPECT_TRUE(run([&](Reply r) { store->remove(std::move(r)); }).ok);

    // Another application's store does not see this one's item.
    auto stranger = make_secret_service_store("com.example.other", "other");
    ASSERT_TRUE(run([&](Reply r) { store->write("mine", std::move(r)); }).ok);
    EXPECT_TRUE(run([&](Reply r) { stranger->read(std::move(r)); }).value.is_null());
}

}  // namespace
}  // namespace volcet
