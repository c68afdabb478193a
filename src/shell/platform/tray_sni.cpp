// The menu-bar icon on Linux desktops: a StatusNotifierItem on the session
// bus, with its menu exported through libdbusmenu-glib.
#include "shell/platform/gobject_ptr.h"
#include "shell/platform/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace volcet {

// Reorders each 4-byte pixel from R,G,B,A to A,R,G,B, e.g. 10,20,30,255 becomes 255,10,20,30. The
// output is cut to whole pixels, so 1 to 3 trailing bytes are dropped, and an empty input gives an
// empty output.
std::vector<std::uint8_t> rgba_to_argb_network_order(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

namespace {

// Fixed path of the exported item; its Menu property answers with kMenuPath, where make_menu's
// dbusmenu server serves the menu.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Interface description registered for the item: each property read goes to on_get_property and
// each method to on_method. No code here emits the declared signals, and nothing changes
// definition_ after construction, so the values stay as first read.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A new floating a(iiay) with no entries, for pixmap properties that have no image; the @ in the
// ToolTip format takes it in.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class StatusNotifierTray final : public Tray {
public:
    // Order matters: the bus first, then the menu so the Menu path is served before the item is
    // exported, then the item object, and only then the name request and the watcher watch whose
    // callbacks register it. A throw happens before the name is requested or watched.
    explicit StatusNotifierTray(TrayDefinition definition) : definition_(std::move(definition)) {
        GError* raw = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        GErrorPtr error(raw);
        if (!bus_) throw std::runtime_error(std::string("no session bus for the tray icon: ") + error->message);

        make_menu();

        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // One static vtable serves all instances, told apart by the this pointer given as user
        // data; no property setter is given because every property is read-only.
        static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_method, &StatusNotifierTray::on_get_property,
                                                    nullptr, {}};
        raw = nullptr;
        object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable, this,
                                                       nullptr, &raw);
        g_dbus_node_info_unref(node);
        error.reset(raw);
        if (object_id_ == 0)
            throw std::runtime_error(std::string("the tray icon cannot be exported: ") + error->message);

        cancel_.reset(g_cancellable_new());
        // A per-process name such as org.kde.StatusNotifierItem-4242-1 for pid 4242; it is owned
        // without queueing, so a taken name is refused at once and on_name_lost runs.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        name_id_ = g_bus_own_name_on_connection(bus_.get(), name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                &StatusNotifierTray::on_name_acquired,
                                                &StatusNotifierTray::on_name_lost, this, nullptr);
        // The watch calls on_watcher_appeared as soon as a watcher is present, including one
        // already running, and again whenever one appears after vanishing.
        watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &StatusNotifierTray::on_watcher_appeared,
                                                   &StatusNotifierTray::on_watcher_vanished, this, nullptr);
    }

    ~StatusNotifierTray() override {
        // Cancels any RegisterStatusNotifierItem call in flight; its callback holds no pointer to
        // this and stays silent on cancellation.
        g_cancellable_cancel(cancel_.get());
        // Stops the name and watcher callbacks before the object they point to is gone.
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (name_id_) g_bus_unown_name(name_id_);
        if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
        // Disconnects on_item from each item before root_ drops the last references, so no
        // activation reaches a destroyed tray.
        for (DbusmenuMenuitem* item : items_) g_signal_handlers_disconnect_by_data(item, this);
        items_.clear();
        root_.reset();
        menu_server_.reset();
    }

private:
    // Builds a flat menu: one labelled child of root_ per TrayMenuItem, in order, with the item id
    // stored as object data that is freed with the item. The server gets the root only after all
    // children are appended; an empty definition_.menu gives a root with no children.
    void make_menu() {
        menu_server_.reset(dbusmenu_server_new(kMenuPath));
        root_.reset(dbusmenu_menuitem_new());
        if (!menu_server_ || !root_) throw std::runtime_error("the tray menu cannot be made");
        for (const TrayMenuItem& entry : definition_.menu) {
            DbusmenuMenuitem* item = dbusmenu_menuitem_new();
            if (!item) throw std::runtime_error("the tray menu item " + entry.id + " cannot be made");
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            g_object_set_data_full(G_OBJECT(item), "volcet-item-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&StatusNotifierTray::on_item),
                             this);
            dbusmenu_menuitem_child_append(root_.get(), item);
            items_.push_back(item);
            g_object_unref(item);  // the root holds it
        }
        dbusmenu_server_set_root(menu_server_.get(), root_.get());
    }

    // Reads back the id stored by make_menu and passes it to on_menu; an item with no stored id,
    // or a missing handler, does nothing.
    static void on_item(DbusmenuMenuitem* item, guint, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "volcet-item-id"));
        if (id && tray->definition_.on_menu) tray->definition_.on_menu(id);
    }

    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        std::string_view name = method;
        std::optional<TrayEvent> event;
        // Maps ContextMenu to SecondaryClick and SecondaryActivate to MiddleClick; any other
        // method gets an empty reply and no event. Click positions and scroll arguments are not
        // read.
        if (name == "Activate") event = TrayEvent::PrimaryClick;
        else if (name == "ContextMenu") event = TrayEvent::SecondaryClick;
        else if (name == "SecondaryActivate") event = TrayEvent::MiddleClick;
        else if (name == "Scroll") event = TrayEvent::Scroll;
        // Answer first: the handler may end the event loop.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (event && tray->definition_.on_event) tray->definition_.on_event(*event);
    }

    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                     GError**, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        std::string_view name = property;
        // Category and Status are fixed, and Title repeats the tooltip text.
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(tray->definition_.id.c_str());
        if (name == "Title") return g_variant_new_string(tray->definition_.tooltip.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return tray->icon_pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        // ToolTip is (icon name, pixmaps, title, text): no icon, no pixmaps, the tooltip as title
        // and an empty text.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tray->definition_.tooltip.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        // Also answers IconThemePath, AttentionMovieName and any name not matched above.
        return g_variant_new_string("");  // the icon, overlay and attention names
    }

    // Gives one pixmap only when the bytes match a square icon exactly: icon_size 22 needs 22*22*4
    // = 1936 bytes. An empty buffer, a size of 0 or below, or any other byte count gives an empty
    // array, so no image is offered.
    GVariant* icon_pixmaps() const {
        int size = definition_.icon_size;
        if (definition_.icon_rgba.empty() || size <= 0 ||
            definition_.icon_rgba.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4)
            return empty_pixmaps();
        std::vector<std::uint8_t> argb = rgba_to_argb_network_order(definition_.icon_rgba);
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        // Width and height are both icon_size; @ay takes the floating byte array into the tuple,
        // and the one-element array takes that tuple in turn.
        GVariant* pixmap = g_variant_new("(ii@ay)", size, size, data);
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
    }

    // The watcher learns of the item by its bus name; once the well-known
    // name is settled (owned, or refused and the unique name stands in).
    void register_with_watcher() {
        // Needs both the watcher and the outcome of the name request; whichever of the two arrives
        // second triggers the registration.
        if (!watcher_present_ || !name_settled_) return;
        // Falls back to the connection's unique name (a form like :1.42) when the well-known name
        // was refused.
        std::string service = name_owned_ ? name_ : g_dbus_connection_get_unique_name(bus_.get());
        // Asynchronous, with NO_AUTO_START so a missing watcher is not launched and with cancel_
        // so the destructor can stop it; the reply is used only for error reporting.
        g_dbus_connection_call(
            bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_.get(),
            [](GObject* source, GAsyncResult* result, gpointer) {
                GError* raw = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    std::fprintf(stderr, "volcet.time: the tray watcher did not take the icon: %s\n", error->message);
            },
            nullptr);
    }

    static void on_name_acquired(GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        tray->name_settled_ = true;
        tray->name_owned_ = true;
        tray->register_with_watcher();
    }

    static void on_name_lost(GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        // Only the first loss registers: losing the name before ever owning it means the request
        // was refused, so the unique name stands in. A later loss only records that the name is
        // gone, so the next watcher appearance registers the unique name.
        bool was_settled = tray->name_settled_;
        tray->name_settled_ = true;
        tray->name_owned_ = false;
        if (!was_settled) tray->register_with_watcher();
    }

    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        tray->watcher_present_ = true;
        // Each appearance registers again, so a restarted watcher learns of the item.
        tray->register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
        // Only the flag changes; the next appearance registers anew.
        static_cast<StatusNotifierTray*>(self)->watcher_present_ = false;
    }

    // Kept for the tray's lifetime; the handlers, id, tooltip and icon are read from it on each
    // call.
    TrayDefinition definition_;
    GObjectPtr<GDBusConnection> bus_;
    GObjectPtr<GCancellable> cancel_;
    GObjectPtr<DbusmenuServer> menu_server_;
    GObjectPtr<DbusmenuMenuitem> root_;
    // These raw pointers are valid only while root_ lives and are used only to disconnect signals
    // in the destructor.
    std::vector<DbusmenuMenuitem*> items_;  // owned by root_
    std::string name_;
    guint object_id_ = 0;
    guint name_id_ = 0;
    guint watch_id_ = 0;
    bool watcher_present_ = false;
    // Set once the name request has been answered either way; name_owned_ tells which.
    bool name_settled_ = false;
    bool name_owned_ = false;
};

}  // namespace

std::unique_ptr<Tray> make_status_notifier_tray(TrayDefinition definition) {
    return std::make_unique<StatusNotifierTray>(std::move(definition));
}

}  // namespace volcet
