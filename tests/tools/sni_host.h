// A stand-in for the desktop's side of the tray protocol, for tests: it owns
// org.kde.StatusNotifierWatcher on its own bus connection, records what
// registers there, and calls items and their dbusmenu menus as a panel host
// would. Everything runs on the calling thread's default main context.
#pragma once

#include <glib.h>
#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace volcet::testing {

// Runs the default main context until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms);

struct MenuEntry {
    int id = 0;
    nlohmann::json properties;  // as sent, variants as JSON (strings, numbers, booleans)
    int children = 0;
};

class SniHost {
public:
    // Connects to the session bus; throws std::runtime_error when it cannot.
    SniHost();
    ~SniHost();

    // Owns the watcher name (true once acquired) or lets it go.
    bool start_watcher(int timeout_ms = 5000);
    void stop_watcher();

    // Services registered so far, in order of arrival.
    const std::vector<std::string>& registrations() const { return registrations_; }
    bool wait_registrations(std::size_t count, int timeout_ms = 10000);

    // A method call made asynchronously while the loop turns; the reply, or
    // the error text in `error`.
    GVariant* call(const std::string& service, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, std::string* error, int timeout_ms = 10000);

    // The item's org.kde.StatusNotifierItem properties, as JSON (IconPixmap
    // as [{width, height, argb: [bytes...]}], ToolTip as {icon, pixmaps,
    // title, text}).
    std::optional<nlohmann::json> item_properties(const std::string& service, std::string* error = nullptr);
    // Activate, ContextMenu, SecondaryActivate (x, y) or Scroll (delta, "vertical").
    bool item_method(const std::string& service, const std::string& method, std::string* error = nullptr);
    std::string name_owner(const std::string& name);

    // The top level of the menu, retrying while the menu is not yet exported.
    std::optional<std::vector<MenuEntry>> menu_layout(const std::string& service, const std::string& path,
                                                      std::string* error = nullptr, int timeout_ms = 5000);
    bool menu_click(const std::string& service, const std::string& path, int id, std::string* error = nullptr);

private:
    static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                     GError**, gpointer self);

    GDBusConnection* bus_ = nullptr;
    guint object_id_ = 0;
    guint name_id_ = 0;
    bool owned_ = false;
    std::vector<std::string> registrations_;
};

// Variants to JSON: strings, object paths, numbers, booleans, arrays,
// tuples (as arrays) and dictionaries (as objects).
nlohmann::json variant_to_json(GVariant* value);

}  // namespace volcet::testing
