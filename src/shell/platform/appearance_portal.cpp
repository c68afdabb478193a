/*
 * Follows the desktop's color-scheme through the XDG portal without blocking. The constructor
 * requests the session bus; on_bus subscribes to SettingChanged for the appearance namespace, then
 * reads the key with ReadOne, and falls back to Read when the portal lacks that method. Both the
 * reading and each signal pass through prefers_dark into apply, which sets
 * gtk-application-prefer-dark-theme or resets it. All calls share one cancellable that the
 * destructor cancels, so their callbacks return before touching the object.
 */
#include "shell/platform/appearance.h"
#include "shell/platform/gobject_ptr.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace volcet {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

class PortalAppearance final : public Appearance {
public:
    PortalAppearance() : cancellable_(g_cancellable_new()) {
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus, this);
    }

    ~PortalAppearance() override {
        // Pending calls still finish, cancelled, and must not reach this object.
        g_cancellable_cancel(cancellable_.get());
        // subscription_ is nonzero only once on_bus has succeeded.
        if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }

private:
    static bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

    static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        if (!bus) return;  // cancelled, or no session bus and so no portal
        auto* appearance = static_cast<PortalAppearance*>(self);
        appearance->bus_.reset(bus);
        // Watched before the first reading, so no change falls between them.
        appearance->subscription_ = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
            on_changed, appearance, nullptr);
        appearance->read("ReadOne");
    }

    void read(const char* method) {
        g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettings, method,
                               g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                               std::strcmp(method, "ReadOne") == 0 ? on_read_one : on_read, this);
    }

    static void on_read_one(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
        GErrorPtr error(raw);
        // Cancelled means the object may already be destroyed, so self must not be used.
        if (cancelled(raw)) return;
        auto* appearance = static_cast<PortalAppearance*>(self);
        // A portal from before ReadOne has Read only.
        if (g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            appearance->read("Read");
            return;
        }
        // Any other error leaves the reply null, which take_reading ignores.
        appearance->take_reading(reply.get());
    }

    static void on_read(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw));
        GErrorPtr error(raw);
        if (cancelled(raw)) return;
        static_cast<PortalAppearance*>(self)->take_reading(reply.get());
    }

    // No portal, no such key: nothing to say, GTK's settings stand.
    void take_reading(GVariant* reply) {
        if (!reply) return;
        // Child 0 of (v) is the v itself; for Read it holds another v, which color_scheme_of
        // unwraps.
        GVariantPtr value(g_variant_get_child_value(reply, 0));
        apply(prefers_dark(color_scheme_of(value.get())));
    }

    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer self) {
        // g_variant_get below expects exactly this shape, so any other signal body is dropped
        // first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* raw = nullptr;
        // &s borrows the strings from parameters; v yields a new reference, owned by value below.
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
        GVariantPtr value(raw);
        // The subscription matches only the namespace as arg0, so other keys in that namespace
        // still arrive and are skipped here.
        if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
        static_cast<PortalAppearance*>(self)->apply(prefers_dark(color_scheme_of(value.get())));
    }

    void apply(std::optional<bool> dark) {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        if (!dark) {
            // Only a value this object set is taken back.
            if (overridden_) gtk_settings_reset_property(settings, kPreferDark);
            overridden_ = false;
            return;
        }
        gboolean now = FALSE;
        g_object_get(settings, kPreferDark, &now, nullptr);
        // The first time, the value is written even if GTK already holds it, so this object owns
        // the setting and a later reset undoes it; after that, an unchanged value is not written
        // again.
        if (!overridden_ || bool(now) != *dark) g_object_set(settings, kPreferDark, gboolean(*dark), nullptr);
        overridden_ = true;
    }

    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    guint subscription_ = 0;
    // True while prefer-dark holds a value written by apply.
    bool overridden_ = false;
};

}  // namespace

std::unique_ptr<Appearance> follow_desktop_appearance() { return std::make_unique<PortalAppearance>(); }

}  // namespace volcet
