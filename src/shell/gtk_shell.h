// The web-view shell on GTK 3 and WebKitGTK: one window per definition, one
// shared web context, the private scheme that serves the page bundle, the
// script bridge and the grant checks.
#pragma once

#include "shell/answer.h"
#include "shell/autostart.h"
#include "shell/bundle.h"
#include "shell/config.h"
#include "shell/desktop.h"
#include "shell/platform/appearance.h"
#include "shell/platform/credential_store.h"
#include "shell/platform/single_instance.h"
#include "shell/platform/tray.h"
#include "shell/updater/updater.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _GdkMonitor GdkMonitor;

namespace volcet {

// The application's own origin.
inline constexpr const char* kScheme = "volcet";
inline constexpr const char* kHost = "app";
inline constexpr const char* kOrigin = "volcet://app";

enum class WindowEvent { Moved, CloseRequested, FocusGained, FocusLost, Resized };

class GtkShell;

// A GDK monitor's whole area, in GDK's application pixels.
Monitor describe_monitor(GdkMonitor* monitor);

class GtkWebWindow final : public Window {
public:
    GtkWebWindow(GtkShell& shell, const WindowDefinition& definition);
    ~GtkWebWindow() override;

    const std::string& label() const override { return definition_.label; }
    void show() override;
    void show_without_focus() override;
    void hide() override;
    void unminimize() override;
    void focus() override;
    bool is_visible() const override;
    Point position() const override;
    void move_to(Point) override;
    Size size() const override;
    void resize(Size) override;
    void set_always_on_top(bool) override;
    void set_accepts_focus(bool) override;
    double scale_factor() const override;
    std::optional<Monitor> current_monitor() const override;
    Size outer_size() const override;
    void emit(std::string_view event, const Json& payload) override;

    bool is_focused() const;
    bool is_minimized() const;
    void set_decorations(bool);
    void minimize();
    void request_close();
    // The screen started or stopped compositing windows.
    void composited_changed(bool composited);

    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    const WindowDefinition& definition() const { return definition_; }
    // True while the page shown is one of the app's own origin.
    bool shows_own_origin() const;
    // Loads the window's page from its definition again.
    void load_page();

private:
    // The script bridge for pages loaded from now on.
    void install_bridge(bool composited);
    static int on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, void* self);

    GtkShell& shell_;
    WindowDefinition definition_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    unsigned long state_ = 0;  // GdkWindowState bits
    Point last_position_;

    friend class GtkShell;
};

class GtkShell final : public Desktop {
public:
    using CommandHandler = std::function<bool(const std::string& name, const Json& args, const Reply& reply)>;
    using WindowEventHandler = std::function<void(Window&, WindowEvent)>;
    using Setup = std::function<void(GtkShell&)>;

    GtkShell(Configuration config, const Bundle& bundle);
    ~GtkShell() override;

    void set_command_handler(CommandHandler h) { commands_ = std::move(h); }
    void set_window_event_handler(WindowEventHandler h) { window_events_ = std::move(h); }

    // Runs the event loop: creates the windows in their defined order once the
    // loop is ready, then calls setup once. Returns the exit status.
    int run(Setup setup);

    Window* window(std::string_view label) override;
    std::vector<Window*> windows() override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<Point> cursor_position() const override;
    void quit(int status) override;
    void release_instance() override;
    void reclaim_instance() override;
    std::optional<std::filesystem::path> config_folder() const override;
    Activation* activation() override;

    const Configuration& config() const { return config_; }
    const Bundle& bundle() const { return bundle_; }
    GtkWebWindow* web_window(std::string_view label);
    const Autostart& autostart() const { return autostart_; }
    CredentialStore& credential_store() { return *credentials_; }
    void set_credential_store(std::unique_ptr<CredentialStore> store) { credentials_ = std::move(store); }
    // The self-updater; none: the updater family answers "not available".
    void set_updater(std::shared_ptr<update::SelfUpdater> updater) { updater_ = std::move(updater); }
    std::shared_ptr<update::SelfUpdater> updater() const { return updater_; }
    // The menu-bar icon, kept for the life of the shell.
    void set_tray(std::unique_ptr<Tray> tray) { tray_ = std::move(tray); }
    // The name that makes this process the running instance, held for its life.
    void set_instance(std::unique_ptr<InstanceName> instance) { instance_ = std::move(instance); }

    // Internal: called from the GTK callbacks.
    void handle_message(GtkWebWindow& from, const Json& message, Reply reply);
    void handle_window_event(GtkWebWindow& window, WindowEvent event);
    // The shared web process ended under the pages: one line on standard
    // error, then every window loads its page again (once for all windows).
    void web_process_ended(const char* why);
    WebKitWebContext* web_context() const { return context_; }
    // The web view of the first window created, or none yet.
    WebKitWebView* first_web_view() const { return windows_.empty() ? nullptr : windows_.front()->view_; }

private:
    void create_windows();
    void reload_pages();

    Configuration config_;
    const Bundle& bundle_;
    Autostart autostart_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<GtkWebWindow>> windows_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<Activation> activation_;
    bool activation_made_ = false;
    std::unique_ptr<Tray> tray_;
    std::shared_ptr<update::SelfUpdater> updater_;
    std::unique_ptr<Appearance> appearance_;
    std::unique_ptr<InstanceName> instance_;
    CommandHandler commands_;
    WindowEventHandler window_events_;
    int exit_status_ = 0;
    bool reload_pending_ = false;
};

// Lands the web views' downloads in the download folder (downloads_gtk.cpp).
void land_downloads(GtkShell& shell);

// Runs one shell operation for a page, after the grant check.
void run_shell_operation(GtkShell& shell, GtkWebWindow& caller, const std::string& family,
                         const std::string& operation, const Json& args, const Reply& reply);

}  // namespace volcet
