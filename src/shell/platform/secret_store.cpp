/*
 * Keeps one token per application identifier in the desktop keyring through libsecret's
 * asynchronous password calls. Each of read, write and remove builds the attribute table afresh,
 * starts one libsecret call and passes a heap Pending holding the caller's Reply to a captureless
 * callback. That callback takes ownership back, turns the result and any GError into an Answer,
 * and answers once. The schema made in the constructor and the "application" attribute together
 * pick the item, so two stores with the same identifier share it.
 */
#include "shell/platform/secret_store.h"

#include "shell/platform/gobject_ptr.h"

#include <libsecret/secret.h>

#include <algorithm>

namespace volcet {
namespace {

// Carries the Reply through libsecret's untyped user-data pointer, because the callbacks are
// captureless lambdas; each callback wraps it in a unique_ptr, so it is freed after answering.
struct Pending {
    Reply done;
};

// Drops the table's reference instead of deleting it, so keys and values are released by the
// g_free functions given when the table was made.
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The page sees this text; libsecret's messages carry no secret.
std::string failure_text(const char* what, GError* error) {
    // For example, a lookup failing with message M gives "credential store: read: M"; a null
    // error, as when storing fails without one, gives "credential store: write: unknown error".
    return std::string("credential store: ") + what + ": " + (error ? error->message : "unknown error");
}

class SecretServiceStore final : public CredentialStore {
public:
    // The schema is named after the identifier plus ".Token", so identifier a.b gives a.b.Token,
    // and it has one string attribute, "application".
    SecretServiceStore(const std::string& identifier, std::string label)
        : schema_(secret_schema_new((identifier + ".Token").c_str(), SECRET_SCHEMA_NONE, "application",
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)),
          application_(identifier),
          label_(std::move(label)) {}

    ~SecretServiceStore() override { secret_schema_unref(schema_); }

    void read(Reply done) override {
        secret_password_lookupv(
            schema_, attributes().get(), nullptr,
            [](GObject*, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                GError* raw = nullptr;
                gchar* token = secret_password_lookup_finish(result, &raw);
                GErrorPtr error(raw);
                // There are three outcomes: an error fails the read, no token and no error means
                // no item is stored (success with null), and otherwise the token is copied into
                // the Answer before libsecret's buffer is freed.
                if (error) {
                    pending->done(Answer::failure(failure_text("read", error.get())));
                } else if (!token) {
                    pending->done(Answer::success(nullptr));
                } else {
                    Answer answer = Answer::success(std::string(token));
                    secret_password_free(token);  // wipes the copy
                    pending->done(std::move(answer));
                }
            },
            new Pending{std::move(done)});
    }

    void write(std::string token, Reply done) override {
        secret_password_storev(
            schema_, attributes().get(), SECRET_COLLECTION_DEFAULT, label_.c_str(), token.c_str(), nullptr,
            [](GObject*, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                GError* raw = nullptr;
                gboolean stored = secret_password_store_finish(result, &raw);
                GErrorPtr error(raw);
                // Success follows the returned flag, not the error, so a false result without an
                // error still fails, with "unknown error".
                if (!stored) pending->done(Answer::failure(failure_text("write", error.get())));
                else pending->done(Answer::success(nullptr));
            },
            new Pending{std::move(done)});
        // Overwrites this function's by-value copy of the token before it is destroyed; this runs
        // after storev has returned, not after the callback.
        std::fill(token.begin(), token.end(), '\0');
    }

    void remove(Reply done) override {
        secret_password_clearv(
            schema_, attributes().get(), nullptr,
            [](GObject*, GAsyncResult* result, gpointer p) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
                GError* raw = nullptr;
                secret_password_clear_finish(result, &raw);  // false with no error: nothing was stored
                GErrorPtr error(raw);
                if (error) pending->done(Answer::failure(failure_text("remove", error.get())));
                else pending->done(Answer::success(nullptr));
            },
            new Pending{std::move(done)});
    }

private:
    // Builds a new table on each call, keyed only by "application" set to the identifier; keys and
    // values are g_strdup copies owned by the table, and the returned owner lives until the end of
    // the caller's full expression.
    Attributes attributes() const {
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(table, g_strdup("application"), g_strdup(application_.c_str()));
        return Attributes(table);
    }

    SecretSchema* schema_;
    // The single lookup attribute's value; the schema name is built from the same identifier.
    std::string application_;
    std::string label_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(const std::string& identifier, const std::string& label) {
    return std::make_unique<SecretServiceStore>(identifier, label);
}

}  // namespace volcet
