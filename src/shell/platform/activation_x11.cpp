// The active window is the root window's _NET_ACTIVE_WINDOW; its owner is
// this process (a window GDK knows, or our _NET_WM_PID), or another
// application told apart by _NET_WM_PID, else its client leader, else the
// window itself.
#include "shell/platform/activation_x11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <utility>

namespace volcet {
namespace {

// Two windows count as one application only when both kind and id match, so a PID and a leader
// window with the same number stay distinct.
enum class OwnerKind { Nobody, Us, ByPid, ByLeader, ByWindow };

struct Owner {
    OwnerKind kind = OwnerKind::Nobody;
    // The PID, the leader window or the window itself; 0 for Nobody and Us.
    unsigned long id = 0;
    bool operator==(const Owner&) const = default;
};

class X11Activation final : public Activation {
public:
    explicit X11Activation(GdkDisplay* display) : display_(display), xdisplay_(GDK_DISPLAY_XDISPLAY(display)) {
        root_ = DefaultRootWindow(xdisplay_);
        // Interned with only_if_exists False, so the atoms are valid even before any client has
        // set these properties.
        net_active_ = XInternAtom(xdisplay_, "_NET_ACTIVE_WINDOW", False);
        net_pid_ = XInternAtom(xdisplay_, "_NET_WM_PID", False);
        leader_ = XInternAtom(xdisplay_, "WM_CLIENT_LEADER", False);
    }

    ~X11Activation() override {
        // The filter is added only in watch, so it is removed only when watch ran.
        if (watching_) gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
    }

    void watch(std::function<void(const ActivatedApp&)> handler) override {
        if (watching_) return;
        handler_ = std::move(handler);
        // last_ is seeded with the current owner, so the first switch to another window of the
        // same application reports owner_changed false.
        last_ = owner_of(active_window());
        GdkWindow* root = gdk_get_default_root_window();
        // Without PropertyChangeMask on the root, the server sends no PropertyNotify for
        // _NET_ACTIVE_WINDOW and the filter never fires; the mask bits already set are kept.
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, filter, this);
        watching_ = true;
    }

    bool ours_active() const override { return owner_of(active_window()).kind == OwnerKind::Us; }

    bool exists(ForeignWindow window) const override {
        if (window == 0) return false;
        // XGetWindowAttributes raises BadWindow for a destroyed window; the trap turns that into a
        // nonzero pop instead of reaching the default error handler.
        gdk_x11_display_error_trap_push(display_);
        XWindowAttributes attributes;
        Status ok = XGetWindowAttributes(xdisplay_, static_cast<::Window>(window), &attributes);
        bool failed = gdk_x11_display_error_trap_pop(display_) != 0;
        return ok != 0 && !failed;
    }

    void activate(ForeignWindow window) override {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<::Window>(window);
        event.xclient.message_type = net_active_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a request on the person's behalf, as a pager's
        // A timestamp from a server round trip, or CurrentTime when no realized X11 toplevel
        // exists.
        event.xclient.data.l[1] = static_cast<long>(server_time());
        // The window that is active now, given as the requester's currently active window.
        event.xclient.data.l[2] = static_cast<long>(active_window());
        gdk_x11_display_error_trap_push(display_);
        // Sent to the root with the substructure masks so that the window manager, not the target
        // window, receives the request.
        XSendEvent(xdisplay_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(xdisplay_);
        // Errors, such as the target window being gone already, are dropped.
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
        auto* me = static_cast<X11Activation*>(self);
        auto* e = static_cast<XEvent*>(xevent);
        if (e->type == PropertyNotify && e->xproperty.window == me->root_ && e->xproperty.atom == me->net_active_)
            me->changed();
        // CONTINUE lets GDK go on handling the event itself.
        return GDK_FILTER_CONTINUE;
    }

    void changed() {
        ::Window active = active_window();
        Owner owner = owner_of(active);
        // Nothing is reported and last_ is kept, so coming back to the previous application
        // afterwards reports no owner change.
        if (owner.kind == OwnerKind::Nobody) return;
        ActivatedApp app;
        app.ours = owner.kind == OwnerKind::Us;
        // This process's own windows are reported with window 0.
        app.window = app.ours ? 0 : active;
        app.owner_changed = !(owner == last_);
        last_ = owner;
        if (handler_) handler_(app);
    }

    ::Window active_window() const {
        std::optional<unsigned long> w = cardinal(root_, net_active_, XA_WINDOW);
        return w ? static_cast<::Window>(*w) : 0;
    }

    Owner owner_of(::Window w) const {
        if (w == 0) return {};
        // A window GDK has wrapped for this display is one of ours, even without _NET_WM_PID.
        if (gdk_x11_window_lookup_for_display(display_, w)) return {OwnerKind::Us, 0};
        if (std::optional<unsigned long> pid = cardinal(w, net_pid_, XA_CARDINAL)) {
            if (*pid == static_cast<unsigned long>(getpid())) return {OwnerKind::Us, 0};
            return {OwnerKind::ByPid, *pid};
        }
        // A zero leader is ignored and falls through to the window itself.
        if (std::optional<unsigned long> leader = cardinal(w, leader_, XA_WINDOW); leader && *leader != 0)
            return {OwnerKind::ByLeader, *leader};
        // Each such window counts as its own application, so switching between two of them reports
        // an owner change.
        return {OwnerKind::ByWindow, w};
    }

    // One 32-bit item of a window property; none when absent or the window is
    // gone.
    std::optional<unsigned long> cardinal(::Window w, Atom property, Atom type) const {
        gdk_x11_display_error_trap_push(display_);
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for one 32-bit item at offset 0 without deleting it; if the property's type differs
        // from the requested one, actual comes back different and the reading is refused.
        int rc = XGetWindowProperty(xdisplay_, w, property, 0, 1, False, type, &actual, &format, &items, &after, &data);
        bool failed = gdk_x11_display_error_trap_pop(display_) != 0;
        std::optional<unsigned long> out;
        if (rc == Success && !failed && data && actual == type && format == 32 && items == 1)
            out = reinterpret_cast<unsigned long*>(data)[0];
        // Xlib may allocate data even when the checks above fail, so it is freed whenever set.
        if (data) XFree(data);
        return out;
    }

    guint32 server_time() const {
        // Any of our realized toplevels will do for asking the server's time.
        GList* toplevels = gtk_window_list_toplevels();
        guint32 t = GDK_CURRENT_TIME;
        for (GList* l = toplevels; l; l = l->next) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(l->data));
            if (gdk && GDK_IS_X11_WINDOW(gdk)) {
                t = gdk_x11_get_server_time(gdk);
                break;
            }
        }
        // Only the list is freed; the windows in it are not owned by it.
        g_list_free(toplevels);
        return t;
    }

    GdkDisplay* display_;
    Display* xdisplay_;
    ::Window root_ = 0;
    Atom net_active_ = None, net_pid_ = None, leader_ = None;
    // The owner of the last reported active window, compared against to set owner_changed.
    Owner last_;
    bool watching_ = false;
    std::function<void(const ActivatedApp&)> handler_;
};

}  // namespace

std::unique_ptr<Activation> make_x11_activation() {
    GdkDisplay* display = gdk_display_get_default();
    // Null under any other GDK backend, such as Wayland.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return std::make_unique<X11Activation>(display);
}

}  // namespace volcet
