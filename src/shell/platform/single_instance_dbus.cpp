/*
 * Keeps one process per session by owning a well-known bus name, using synchronous calls to the
 * bus daemon. claim_instance connects to the session bus and builds a BusInstanceName, which first
 * exports a Show method at the path derived from the name and then asks for the name without
 * queueing. When another process owns it, the code either waits for a parent that is relaunching
 * or calls that owner's Show and reports the claim as handed over. The returned BusInstanceName
 * keeps the connection, the export and the show callback for as long as the claim lives.
 */
#include "shell/platform/gobject_ptr.h"
#include "shell/platform/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace volcet {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// How long a successor waits for its parent to let the name go.
constexpr auto kSuccessorWait = std::chrono::seconds(10);
constexpr int kCallTimeoutMs = 5000;

constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
// These are RequestName reply codes: 1 means this connection became the primary owner and 4 that
// it already was; 3 (owned elsewhere) and any other code count as not held.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Turns a bus name into its object path, e.g. "a.b.c" becomes "/a/b/c".
std::string object_path(const std::string& name) {
    std::string path = "/" + name;
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// Calls a method of the bus daemon itself and blocks up to kCallTimeoutMs; on any failure the
// error is freed and a null reply returned, so callers only test for null.
GVariantPtr bus_call(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply) {
    GError* raw = nullptr;
    GVariantPtr answer(g_dbus_connection_call_sync(bus, kBus, kBusPath, kBus, method, args, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    return answer;
}

// RequestName without queueing: true when this connection holds the name.
bool request_name(GDBusConnection* bus, const std::string& name) {
    GVariantPtr reply = bus_call(bus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                 G_VARIANT_TYPE("(u)"));
    if (!reply) return false;
    guint32 code = 0;
    g_variant_get(reply.get(), "(u)", &code);
    return code == kPrimaryOwner || code == kAlreadyOwner;
}

// The process id of the name's holder; 0 when unknown.
pid_t holder_pid(GDBusConnection* bus, const std::string& name) {
    GVariantPtr reply = bus_call(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()),
                                 G_VARIANT_TYPE("(u)"));
    // No reply, as when nobody owns the name, gives 0, and claim_instance answers that by trying
    // hold once more.
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

class BusInstanceName final : public InstanceName {
public:
    BusInstanceName(GObjectPtr<GDBusConnection> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {
        // The interface is named after the bus name and has the single method Show, matching the
        // call claim_instance makes on the holder.
        std::string xml = "<node><interface name='" + name_ + "'><method name='Show'/></interface></node>";
        GError* raw = nullptr;
        info_ = g_dbus_node_info_new_for_xml(xml.c_str(), &raw);
        GErrorPtr error(raw);
        // If the XML does not parse, registration_ stays 0 and every hold() fails.
        if (!info_) return;
        // One static table serves every instance; the this pointer passed as user data picks the
        // object in on_call.
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_.get(), object_path(name_).c_str(),
                                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    }

    ~BusInstanceName() override {
        if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
        if (info_) g_dbus_node_info_unref(info_);
    }

    // Ready to answer Show before the name is taken, so a later start never
    // finds the name without the method.
    bool hold() { return registration_ && request_name(bus_.get(), name_); }

    void on_show(std::function<void()> show) override { show_ = std::move(show); }

    // Blocks until the bus daemon answers, so the name is free once this returns; the reply code
    // is not looked at.
    void release() override {
        bus_call(bus_.get(), "ReleaseName", g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"));
    }

    void reclaim() override {
        if (!request_name(bus_.get(), name_))
            std::fprintf(stderr, "volcet.time: could not hold %s again\n", name_.c_str());
    }

private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* instance = static_cast<BusInstanceName*>(self);
        // The empty reply goes out before show_ runs; any method other than Show gets the same
        // reply and does nothing more.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Show") == 0 && instance->show_) instance->show_();
    }

    GObjectPtr<GDBusConnection> bus_;
    std::string name_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    std::function<void()> show_;
};

}  // namespace

InstanceClaim claim_instance(const std::string& name, bool quietly) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    // No session bus, or a string that is not a valid bus name, gives an empty claim: neither held
    // nor handed over.
    if (!bus || !g_dbus_is_name(name.c_str())) return {};
    // Taken before bus moves into held; it stays valid because held keeps the connection until
    // this function returns.
    GDBusConnection* connection = bus.get();
    auto held = std::make_unique<BusInstanceName>(std::move(bus), name);
    if (held->hold()) return {std::move(held), false};
    pid_t holder = holder_pid(connection, name);
    if (holder == 0) {
        // The name can be free when the pid lookup fails because its owner just left, so one more
        // attempt is made.
        if (held->hold()) return {std::move(held), false};  // the holder just left
        return {};  // nobody holds it, yet the bus will not give it: run without it
    }

    // Started by the holder itself (the relaunch into a new version): the
    // parent is on its way out, so wait for the name instead of handing over.
    if (holder == ::getppid()) {
        // Polls every 50 ms, about 200 attempts within kSuccessorWait; if the parent still holds
        // the name after that, control falls through and hands over like any later start.
        auto end = std::chrono::steady_clock::now() + kSuccessorWait;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (held->hold()) return {std::move(held), false};
        }
    }
    if (!quietly) {
        GError* call_raw = nullptr;
        // A synchronous call to the holder's Show at the same path and interface; a failure is
        // only logged, and the start still ends as handed over.
        GVariantPtr shown(g_dbus_connection_call_sync(connection, name.c_str(), object_path(name).c_str(),
                                                      name.c_str(), "Show", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMs, nullptr, &call_raw));
        GErrorPtr call_error(call_raw);
        if (call_error)
            std::fprintf(stderr, "volcet.time: the running instance did not answer: %s\n", call_error->message);
    }
    // held is destroyed here, which unregisters this process's own Show object.
    return {nullptr, true};
}

}  // namespace volcet
