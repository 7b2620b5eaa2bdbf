// The GTK 3 + WebKitGTK 4.1 window. Everything of GTK and WebKit lives in this one file (slow to
// compile, and every call must stay on the main thread).
#include "shell/window.h"

#include <iostream>

#if VARELUNE_WITH_WINDOW

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/menu.h"
#include "shell/quit_gate.h"
#include "shell/diagnostics.h"
#include "shell/user_folders.h"
#include "shell/relaunch.h"
#include "shell/trace.h"
#include "shell/transport.h"
#include "shell/updater.h"
#include "shell/web_assets.h"
#include "state/audio_state.h"

namespace varelune::shell::window {

namespace {

// Each read fills the next mebibyte at the tail of the growing body buffer, so an oversized body
// is noticed at most one chunk past the limit.
constexpr std::size_t READ_CHUNK = 1 << 20;  // request bodies are read a mebibyte at a time

// The shell's own facilities that the window carries out: the native file choosers and closing
// the window.
constexpr std::string_view FACILITIES[] = {"plugin:dialog|open",    "plugin:dialog|save",     "plugin:window|close",
                                           "plugin:updater|check",  "plugin:updater|download", "plugin:updater|install",
                                           "plugin:resources|close"};


// Runs `fn` on the main loop, after everything queued before it (idle sources of one priority run
// in the order they were added, which keeps events ahead of the replies that follow them).
void on_main(std::function<void()> fn) {
    // The function is boxed on the heap because the idle source carries only a pointer. Returning
    // G_SOURCE_REMOVE runs it once, and the destroy notify then deletes the box. Only
    // g_idle_add_full touches GLib here, which is why pool-thread responders call this directly.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One scheme request: kept alive (referenced) until it is finished exactly once.
struct PendingRequest {
    // Holds its own reference from construction to destruction. Copying is deleted so the
    // reference is dropped exactly once, and the object is shared by shared_ptr through reading,
    // dispatch and the reply.
    WebKitURISchemeRequest* request;
    explicit PendingRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~PendingRequest() { g_object_unref(request); }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
};

using SharedBody = models::HeldBytes;

// The GBytes owns the heap copy of the body and deletes it in its free function once the last
// reference goes. The unrefs at the end drop only this function's references, after WebKit has
// taken the response.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, SharedBody body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The buffer is handed over by reference: a reply of stored bytes is never copied.
    auto* owned = new SharedBody(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->bytes.data(), owned->bytes.size(),
                                               [](gpointer p) { delete static_cast<SharedBody*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // Only the status number is set; the reason phrase is left as nullptr.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The page reads Content-Type from the header map, so it goes there too.
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(map, "Content-Type", content_type.c_str());
    // Extra headers use replace, so a name given twice keeps the later value.
    for (const auto& [name, value] : headers) soup_message_headers_replace(map, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, map);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Finishes with a response of the transport core; Content-Type goes first into the header map.
void finish(WebKitURISchemeRequest* request, transport::Response response) {
    // Example: headers {Content-Type: text/html, X-A: 1} become type "text/html" plus the list
    // {X-A: 1}. With no Content-Type, the body goes out as octet-stream.
    std::string type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    for (auto& header : response.headers) {
        if (header.first == "Content-Type") type = header.second;
        else headers.push_back(std::move(header));
    }
    finish(request, response.status, type, response.take_body(), headers);
}

void finish_reply(WebKitURISchemeRequest* request, const std::string& command, commands::Reply reply,
                  std::uint64_t seq) {
    // The caller's sequence number goes to the transport core with the reply, and every reply and
    // refusal is traced with its status.
    transport::Response response = transport::reply_response(std::move(reply), seq);
    trace::call(command, response.status);
    finish(request, std::move(response));
}

void refuse(WebKitURISchemeRequest* request, const std::string& command, int status, std::string_view text) {
    transport::Response response = transport::refusal_response(status, text);
    trace::call(command, status);
    finish(request, std::move(response));
}

void refuse(WebKitURISchemeRequest* request, const std::string& command, const transport::Refusal& refusal) {
    refuse(request, command, refusal.status, refusal.text);
}

class Window final : public commands::AppControl {
public:
    // The link's sender may run on any thread because it posts to the main loop. The text is
    // placed unchanged as the argument of the page's __receive, and the call is skipped when the
    // bridge object is absent.
    Window(const shell::config::ShellConfig& config, const transport::Backend& backend)
        : config_(config),
          states_(backend.states),
          exit_(backend.exit),
          updater_(backend.updater),
          page_gone_(backend.page_gone),
          // Events and channel messages run in the page in the order of their numbers (idle
          // sources of one priority run in the order they were added).
          link_(std::make_shared<transport::SequencedLink>([this](std::string text) {
              on_main([this, text = std::move(text)] {
                  evaluate("window.__VARELUNE__ && window.__VARELUNE__.__receive(" + text + ");");
              });
          })),
          router_(backend.connect(*this)) {}

    // Returns 0 when the window is up, else prints the failure.
    bool build() {
        // The menu is built first, so a bad menu description fails before any widget or scheme
        // exists.
        auto menu = shell::menu::build_menu(shell::menu::default_menu());
        if (!menu.ok()) {
            std::cerr << "could not start Varelune: " << menu.error().message << "\n";
            return false;
        }

        // The scheme is registered on the default context, which the view made below uses. The
        // handler receives this Window unowned, with no destroy notify.
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(
            context, "varelune",
            [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Window*>(self)->on_scheme(request); },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "varelune");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "varelune");

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), config_.window_title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
        // Only a minimum size is hinted; the default size is a starting size, not a limit.
        GdkGeometry geometry{};
        geometry.min_width = config_.min_width;
        geometry.min_height = config_.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        set_icon();

        // One accelerator group, attached to the window and shared by every submenu, carries all
        // shortcuts.
        accel_ = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_menu_bar_new();
        for (const auto& entry : *menu) add_entry(GTK_MENU_SHELL(bar), entry);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

        // The page is the application's own interface: its audio engine starts its output when a
        // recording opens and plays whenever the transport asks. Under WebKitGTK's default policy
        // (autoplay without sound) an audio context made outside the moment after a user's click
        // stays suspended, and a resume asked for outside one stays pending for ever, so a press
        // without that moment's activation played nothing and said nothing.
        WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // The policies are passed at construction. The view keeps its own reference, so ours is
        // dropped right after.
        view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
        g_object_unref(policies);
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_));
        // The bridge script is injected into the top frame at document start, so its object exists
        // before any page script and again after every reload.
        std::string script = bridge::script(bridge::Mode::Window);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        // This is read before the first load begins, so a probe set in the environment is in place
        // when that load finishes.
        watch_for_probe();
        gtk_box_pack_start(GTK_BOX(box), view_, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window_), box);

        g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        // SIGINT and SIGTERM arrive on the main loop and pass through the same exit gate as
        // closing the window.
        g_unix_signal_add(SIGINT, on_signal, this);
        g_unix_signal_add(SIGTERM, on_signal, this);

        // The first page is answered by on_scheme from the stored assets.
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), "varelune://localhost/index.html");
        gtk_widget_show_all(window_);
        gtk_widget_grab_focus(view_);
        return true;
    }

    // AppControl: a restart replaces this process; it returns only when that failed.
    std::string restart() override { return relaunch::exec(); }
    void diagnostic(std::string_view line) override { diagnostics::write_line(line); }
    const platform::UserFolders& user_folders() override { return shell::user_folders(); }

    // AppControl: the quit gate runs on the main loop.
    void request_exit(int status) override {
        // Callable from any thread; the gate then runs on the main loop after everything queued
        // before it.
        on_main([this, status] { exit_request(status); });
    }

    // Without an AudioState the process exits at once. With one, the quit gate decides, and when
    // it holds the exit back nothing further happens here.
    void exit_request(int status) {
        auto* audio = states_.get<state::AudioState>();
        if (audio == nullptr || shell::quit_gate::handle_exit_request(*audio->exit_allowed, *link_)) {
            exit_(status);
        }
    }

    // Does nothing before build() has made the view. The script runs without a callback, so its
    // result and errors are dropped.
    void evaluate(const std::string& script) {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

private:
    // Rasterises the stored favicon at 512×512. A missing asset, a missing loader or a failed
    // decode leaves the default icon, and the loader is closed on both paths before it is
    // released.
    void set_icon() {
        auto svg = web_assets::lookup("/favicon.svg");
        if (!svg) return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
        if (loader == nullptr) return;  // no SVG loader installed: the window keeps the default icon
        gdk_pixbuf_loader_set_size(loader, 512, 512);
        if (gdk_pixbuf_loader_write(loader, svg->data(), svg->size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window_), icon);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    // Menu: one GTK item per entry; the id travels with the item.
    void add_entry(GtkMenuShell* shell, const shell::menu::MenuItem& entry) {
        using Kind = shell::menu::MenuItem::Kind;
        // Separators carry nothing, and a submenu recurses with the shared accelerator group. Only
        // leaf items get an id, an activate handler and an accelerator.
        if (entry.kind == Kind::Separator) {
            gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
            return;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        if (entry.kind == Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
            for (const auto& child : entry.items) add_entry(GTK_MENU_SHELL(sub), child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else {
            // The id string belongs to the item and is freed with g_free when the item is
            // destroyed.
            g_object_set_data_full(G_OBJECT(item), "varelune-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
            add_accelerator(item, entry.accelerator);
        }
        gtk_menu_shell_append(shell, item);
    }

    // Converts the "A+B" form into GTK syntax: "CmdOrCtrl+Shift+S" gives "<Control><Shift>s". A
    // one-character key is lowercased and longer names such as "F5" pass unchanged. Any other
    // part, including an unrecognised modifier, becomes the key, and the last such part wins.
    void add_accelerator(GtkWidget* item, const std::string& accelerator) {
        if (accelerator.empty()) return;
        std::string gtk_form;
        std::string key;
        std::size_t start = 0;
        while (start <= accelerator.size()) {
            auto plus = accelerator.find('+', start);
            std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            if (part == "CmdOrCtrl" || part == "Ctrl") gtk_form += "<Control>";
            else if (part == "Shift") gtk_form += "<Shift>";
            else if (part == "Alt") gtk_form += "<Alt>";
            else key = part.size() == 1 ? std::string(1, static_cast<char>(std::tolower(part[0]))) : part;
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        guint keyval = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse((gtk_form + key).c_str(), &keyval, &mods);
        // When GTK cannot parse the result, keyval stays 0 and the item has no accelerator.
        if (keyval != 0) gtk_widget_add_accelerator(item, "activate", accel_, keyval, mods, GTK_ACCEL_VISIBLE);
    }

    void menu_chosen(const std::string& id) {
        // Ids without the "predefined:" prefix belong to the page and go over the link. The others
        // are handled here, and 11 is that prefix's length.
        if (id.rfind("predefined:", 0) != 0) {
            shell::menu::handle_menu_event(id, *link_);
            return;
        }
        std::string what = id.substr(11);
        auto* view = WEBKIT_WEB_VIEW(view_);
        // Quit and close both go through the exit gate. Editing commands act on the view, and
        // unknown names do nothing.
        if (what == "quit" || what == "close-window") exit_request(0);
        else if (what == "undo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
        else if (what == "redo") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
        else if (what == "cut") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        else if (what == "copy") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        else if (what == "paste") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        else if (what == "select-all") webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        else if (what == "minimize") gtk_window_iconify(GTK_WINDOW(window_));
        else if (what == "maximize") {
            if (gtk_window_is_maximized(GTK_WINDOW(window_))) gtk_window_unmaximize(GTK_WINDOW(window_));
            else gtk_window_maximize(GTK_WINDOW(window_));
        } else if (what == "fullscreen") {
            GdkWindow* gdk = gtk_widget_get_window(window_);
            // Before the window is realized there is no GdkWindow, which counts as not fullscreen,
            // so the first choice enters fullscreen.
            bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            if (full) gtk_window_unfullscreen(GTK_WINDOW(window_));
            else gtk_window_fullscreen(GTK_WINDOW(window_));
        }
    }

    static void on_menu_item(GtkMenuItem* item, gpointer self) {
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "varelune-id"));
        // An item without an id is ignored.
        if (id != nullptr) static_cast<Window*>(self)->menu_chosen(id);
    }

    // The webview sees a key first, so the page's own shortcuts win; keys it leaves alone come back
    // (WebKit dispatches them again) and then reach the menu's accelerators.
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
        if (gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) return TRUE;
        gtk_window_activate_key(GTK_WINDOW(widget), event);
        // Never fall through to GTK's own handler: it would hand the key to the webview again.
        return TRUE;
    }

    // Test-only: the window smoke test sets VARELUNE_WINDOW_PROBE to the body of an async
    // JavaScript function; once the page has loaded, it runs in the page's own world (under the
    // page's policy) and its JSON answer goes to standard error as one line "probe <json>" (a
    // failure as "probe-error <text>"). The test's way of asking the real window what WebKit
    // does; a user's run never sets the variable and then nothing of this is connected.
    void watch_for_probe() {
        // An unset or empty variable leaves probe_ empty, which on_load_changed reads as no probe.
        const char* probe = std::getenv("VARELUNE_WINDOW_PROBE");
        if (probe == nullptr || *probe == '\0') return;
        probe_ = probe;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        auto* window = static_cast<Window*>(self);
        // A committed load means the old document is gone, so the pages it named are dropped at
        // this point.
        if (event == WEBKIT_LOAD_COMMITTED) window->pages_replaced();
        if (event != WEBKIT_LOAD_FINISHED || window->probe_.empty()) return;
        // exchange empties probe_, so the probe runs only once, on the first finished load.
        const std::string body = std::exchange(window->probe_, std::string());
        webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                       nullptr, nullptr, nullptr, on_probe_answer, nullptr);
    }

    static void on_probe_answer(GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string line;
        // A null value means failure; the GError may be absent, in which case "no answer" is
        // written. Each path frees what it received, and the line is flushed at once.
        if (value == nullptr) {
            line = std::string("probe-error ") + (error != nullptr ? error->message : "no answer") + "\n";
            if (error != nullptr) g_error_free(error);
        } else {
            gchar* json = jsc_value_to_json(value, 0);
            line = std::string("probe ") + (json != nullptr ? json : "null") + "\n";
            g_free(json);
            g_object_unref(value);
        }
        std::cerr << line << std::flush;
    }

    // A new document replaced the page (a reload, a navigation): every page that called before is
    // gone for good, and what it held goes with it.
    void pages_replaced() {
        // Without a page_gone_ callback the ids are only forgotten. With one, each id is reported
        // once before the set is emptied.
        if (!page_gone_) return pages_.clear();
        for (const auto& page : pages_) page_gone_(page);
        pages_.clear();
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<Window*>(self)->exit_request(0);
        return TRUE;  // still here: the gate held the close back
    }

    static gboolean on_signal(gpointer self) {
        static_cast<Window*>(self)->exit_request(0);
        // The source stays installed, so every later signal asks the gate again.
        return G_SOURCE_CONTINUE;
    }

    // The webview shows only our own pages: every navigation elsewhere (a link, a dropped file)
    // is refused.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
                std::string_view(uri).rfind("varelune://localhost/", 0) != 0) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    void on_scheme(WebKitURISchemeRequest* request) {
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        std::string path = raw_path != nullptr ? raw_path : "/";
        // Paths under "/ipc/" are commands, named by the percent-decoded rest of the path. For
        // example, "/ipc/plugin%3Adialog%7Copen" names "plugin:dialog|open". Every other path is
        // served from the stored files.
        if (path.rfind("/ipc/", 0) == 0) return on_command(request, web_assets::percent_decode(path.substr(5)));
        auto served = web_assets::serve(path, config_.csp);
        // A stored file is wrapped as a transport response so it shares the Content-Type handling
        // above; the fourth member stays empty.
        finish(request, transport::Response{served.status, std::move(served.headers), std::move(served.body), {}});
    }

    void on_command(WebKitURISchemeRequest* request, std::string command) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A missing method or anything but POST is refused with 405 before admission.
        if (method == nullptr || std::string_view(method) != "POST") return refuse(request, command, 405, "Use POST.");
        // Only the window's own page may call: the scheme serves nothing else.
        if (webkit_uri_scheme_request_get_web_view(request) != WEBKIT_WEB_VIEW(view_)) {
            return refuse(request, command, 403, commands::not_allowed_text(command));
        }
        // Admission is given the window's label and this file's facility names. A refusal ends the
        // request; otherwise admission yields the body limit and the call's admitted number.
        auto admission = transport::admit(command, *router_, {config_.window_label, FACILITIES});
        if (admission.refusal) return refuse(request, command, *admission.refusal);
        std::uint64_t limit = admission.limit;
        auto call = std::make_shared<commands::Call>();
        call->command = command;
        call->link = link_;
        call->admitted = admission.number;
        std::string content_type;
        // Every request header is copied into the call, and the content type and page id are then
        // read back through the call's own lookup.
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer data) {
                    transport::set_header(*static_cast<commands::Call*>(data), name, value);
                },
                call.get());
        }
        if (const std::string* type = call->header("content-type")) content_type = *type;
        // Only a page id that passes valid_page_id is remembered for pages_replaced.
        if (const std::string* page = call->header(commands::PAGE_HEADER); page && commands::valid_page_id(*page)) {
            pages_.insert(*page);
        }
        // From here on the request is shared. Each path below finishes it once, and the last owner
        // releases it.
        auto pending = std::make_shared<PendingRequest>(request);
        read_body(pending, call, content_type, limit);
    }

    // Holds the state of one asynchronous read on the heap between callbacks. on_read deletes it
    // at each of its three endings: a read error, an oversized body, or the end of the stream.
    struct BodyRead {
        std::shared_ptr<PendingRequest> pending;
        std::shared_ptr<commands::Call> call;
        std::string content_type;
        std::uint64_t limit = 0;
        std::vector<std::uint8_t> body;
        std::size_t filled = 0;
        GInputStream* stream = nullptr;
        Window* window = nullptr;
    };

    // Reads the body asynchronously in large chunks; stops and refuses once it passes the limit,
    // so an oversized body is never held whole.
    void read_body(std::shared_ptr<PendingRequest> pending, std::shared_ptr<commands::Call> call,
                   std::string content_type, std::uint64_t limit) {
        GInputStream* stream = webkit_uri_scheme_request_get_http_body(pending->request);
        // No body stream means an empty body, which is dispatched at once.
        if (stream == nullptr) return dispatch(pending, call, content_type, {});
        auto* read = new BodyRead{pending, call, std::move(content_type), limit, {}, 0, stream, this};
        read_more(read);
    }

    static void read_more(BodyRead* read) {
        // Example: with 300 KiB read so far, the buffer grows to 300 KiB plus 1 MiB, and the next
        // read lands right after the filled part.
        read->body.resize(read->filled + READ_CHUNK);
        g_input_stream_read_async(read->stream, read->body.data() + read->filled, READ_CHUNK, G_PRIORITY_DEFAULT,
                                  nullptr, on_read, read);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        Window* self = read->window;
        // A read error is refused with 400; the error itself is freed, not reported.
        if (n < 0) {
            g_error_free(error);
            refuse(read->pending->request, read->call->command, 400, "The request body could not be read.");
            g_object_unref(read->stream);
            delete read;
            return;
        }
        read->filled += static_cast<std::size_t>(n);
        // The limit is checked after every read, so at most the limit plus one chunk is held.
        // Example: with a 2 MiB limit and full 1 MiB reads, a 2.5 MiB body is refused after its
        // third read.
        if (read->filled > read->limit) {
            // A command with its own sentence for an oversized body answers with it instead.
            commands::Call head;
            head.command = read->call->command;
            head.headers = read->call->headers;
            // The head carries only the command and headers, with arguments filled from an empty
            // body, so the router can judge the size without the bytes.
            commands::fill_arguments(head, read->content_type, {});
            if (auto early = self->router_->check_head(head, read->filled)) {
                finish_reply(read->pending->request, head.command, std::move(*early), self->link_->sequence());
            } else {
                refuse(read->pending->request, read->call->command, 413,
                       transport::too_large_text(read->call->command));
            }
            g_object_unref(read->stream);
            delete read;
            return;
        }
        // A read of zero bytes marks the end of the stream; only then is the buffer trimmed to
        // what was read.
        if (n > 0) return read_more(read);
        read->body.resize(read->filled);
        g_object_unref(read->stream);
        self->dispatch(read->pending, read->call, read->content_type, std::move(read->body));
        delete read;
    }

    void dispatch(const std::shared_ptr<PendingRequest>& pending, const std::shared_ptr<commands::Call>& call,
                  const std::string& content_type, std::vector<std::uint8_t> body) {
        // parses_body decides from the type, the size and the command's argument count whether
        // parsing is costly. A cheap body is filled and routed at once on the main thread.
        const std::size_t values = router_->argument_values(call->command);
        if (!commands::parses_body(content_type, body.size(), values)) {
            transport::fill(*call, content_type, std::move(body), values);
            return route(pending, call);
        }
        // A large body takes a while to parse: on the task pool, not the window's thread.
        router_->spawn([this, pending, call, content_type, body = std::move(body), values]() mutable {
            auto refusal = transport::fill(*call, content_type, std::move(body), values);
            on_main([this, pending, call, refusal = std::move(refusal)] {
                if (refusal) return refuse(pending->request, call->command, *refusal);
                route(pending, call);
            });
        });
    }

    void route(const std::shared_ptr<PendingRequest>& pending, const std::shared_ptr<commands::Call>& call) {
        // Names starting with "plugin:" are the shell's own facilities, handled in this file.
        if (call->command.rfind("plugin:", 0) == 0) return facility(pending, *call);
        std::string command = call->command;
        auto link = link_;
        // The responder may run on any thread. It takes the link's sequence number when the reply
        // arrives, then finishes the request on the main loop, with pending kept alive until then.
        commands::Responder responder = [pending, command, link](commands::Reply reply) {
            std::uint64_t seq = link->sequence();
            on_main([pending, command, seq, reply = std::move(reply)]() mutable {
                finish_reply(pending->request, command, std::move(reply), seq);
            });
        };
        // A false return means no command has that name, which is answered with 404.
        if (!router_->route_command(std::move(*call), responder)) {
            refuse(pending->request, command, 404, commands::not_found_text(command));
        }
    }

    // The shell's own facilities: the native file choosers, closing the window and the updater.
    void facility(const std::shared_ptr<PendingRequest>& pending, const commands::Call& call) {
        if (Updater::handles(call.command)) {
            // A window without an updater answers the updater's names as unknown.
            if (updater_ == nullptr) return refuse(pending->request, call.command, 404, commands::not_found_text(call.command));
            std::string command = call.command;
            auto link = link_;
            updater_->call(call, [pending, command, link](commands::Reply reply) {
                std::uint64_t seq = link->sequence();
                on_main([pending, command, seq, reply = std::move(reply)]() mutable {
                    finish_reply(pending->request, command, std::move(reply), seq);
                });
            });
            return;
        }
        if (call.command == "plugin:window|close") {
            // The reply is finished before the exit request runs, so the page has its answer
            // whichever way the gate decides.
            finish_reply(pending->request, call.command, commands::Reply::null(), link_->sequence());
            exit_request(0);
            return;
        }
        const nlohmann::json& options = commands::facility_options(call);
        bool save = call.command == "plugin:dialog|save";
        // "directory" counts only for open; a save chooser always picks a file.
        bool directory = !save && options.value("directory", false);
        // A title that is not a string is ignored, and an empty title leaves GTK's default.
        std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
        auto* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, FALSE);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        // A filter counts only with an "extensions" array. Each extension is added as given and
        // uppercased, so "wav" gives "*.wav" and "*.WAV", and entries of the wrong type are
        // skipped.
        if (options.contains("filters") && options["filters"].is_array()) {
            for (const auto& f : options["filters"]) {
                if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
                for (const auto& ext : f["extensions"]) {
                    if (!ext.is_string()) continue;
                    std::string lower = ext.get<std::string>(), upper = lower;
                    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                    gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
                }
                gtk_file_chooser_add_filter(fc, filter);
            }
        }
        if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
            std::string path = options["defaultPath"].get<std::string>();
            // An absolute defaultPath sets the folder and, for save, the file name from its last
            // part. A relative one is used only as a save name.
            if (!path.empty() && path.front() == '/') {
                gchar* dir = g_path_get_dirname(path.c_str());
                gchar* base = g_path_get_basename(path.c_str());
                gtk_file_chooser_set_current_folder(fc, dir);
                if (save) gtk_file_chooser_set_current_name(fc, base);
                g_free(dir);
                g_free(base);
            } else if (save && !path.empty()) {
                gtk_file_chooser_set_current_name(fc, path.c_str());
            }
        }
        // The pending request and the command travel with the dialog on the heap and are freed in
        // on_dialog_response.
        auto* context = new std::pair<std::shared_ptr<PendingRequest>, std::string>(pending, call.command);
        g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), context);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* ctx = static_cast<std::pair<std::shared_ptr<PendingRequest>, std::string>*>(data);
        std::string reply = "null";
        // Only an accepted dialog with a local file name yields a path; everything else replies
        // null. The name goes out as a JSON string, with invalid UTF-8 bytes replaced.
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                reply = nlohmann::json(std::string(file)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                g_free(file);
            }
        }
        // Dialog replies carry sequence number 0 rather than the link's current one.
        finish_reply(ctx->first->request, ctx->second, commands::Reply::json(reply), 0);
        delete ctx;
        // The dialog is released only after its answer has been sent.
        g_object_unref(dialog);
    }

    const shell::config::ShellConfig& config_;
    commands::ManagedStates& states_;
    std::function<void(int)> exit_;
    // Null when the backend has no updater; facility then answers the updater's commands with 404.
    Updater* updater_ = nullptr;
    std::function<void(std::string)> page_gone_;
    std::set<std::string> pages_;  // the ids the current document's calls named
    std::shared_ptr<transport::SequencedLink> link_;
    std::unique_ptr<commands::Dispatch> router_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    GtkAccelGroup* accel_ = nullptr;
    std::string probe_;  // the test's probe until the page has loaded; see watch_for_probe
};

}  // namespace

int run(const shell::config::ShellConfig& config, const transport::Backend& backend) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "could not start Varelune: cannot open the display (run `varelune --serve` to use a browser)\n";
        // 101 is returned both when no display can be opened and when build() fails.
        return 101;
    }
    g_set_prgname("varelune");
    g_set_application_name("Varelune");
    Window window(config, backend);
    if (!window.build()) return 101;
    // Blocks in the GTK main loop; run returns 0 whenever that loop ends.
    gtk_main();
    return 0;
}

}  // namespace varelune::shell::window

#else

namespace varelune::shell::window {

int run(const shell::config::ShellConfig&, const transport::Backend&) {
    // A build without a window always fails with 101 and points to --serve.
    std::cerr << "could not start Varelune: this build has no window; run `varelune --serve`\n";
    return 101;
}

}  // namespace varelune::shell::window

#endif
