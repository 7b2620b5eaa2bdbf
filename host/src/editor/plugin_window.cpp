/*
 * Builds a GTK toplevel that holds a fixed layout: a control bar of buttons and a one-line label
 * on top, and below it a drawing area whose native X11 window id is handed to the plug-in view to
 * embed into. The constructor creates the widgets, sizes them through layout(), then realizes the
 * area and syncs the display so the id exists on the server. layout() raises sizes to the minimum,
 * records the width and calls placeControls(), which also runs again when a button title changes.
 * Button and close signals carry this object as their data and are disconnected in the destructor
 * before the window is destroyed. attachView and detachView tie the Host's view and frame to a
 * window, and createEditorView and editorSize fetch the view and its size.
 */
#include "editor/plugin_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace varelune::host::editor {

using namespace Steinberg;

PluginWindow::PluginWindow(const std::string& title, std::pair<int, int> minimum, int width, int height,
                           std::vector<WindowButton> buttons, WindowLabel label, std::function<void()> onClose)
    : buttons_(std::move(buttons)), labelSpec_(std::move(label)), onClose_(std::move(onClose)), minimum_(minimum) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Holds a reference of its own, so the widget stays valid until the destructor's
    // g_object_unref runs after gtk_widget_destroy.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // Close requests go to closeRequested with this object as data; it returns TRUE, so GTK never
    // destroys the window itself.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&PluginWindow::closeRequested), this);

    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    container_ = gtk_drawing_area_new();
    // The plug-in area starts below the bar at y = kControlBarHeight (48); the buttons sit at y 10
    // inside the bar.
    gtk_fixed_put(GTK_FIXED(fixed_), container_, 0, kControlBarHeight);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(buttons_[i].title.c_str());
        // The stored value is the button's position in both buttons_ and buttonWidgets_, which are
        // filled in the same order, so the shared clicked handler can find its WindowButton.
        g_object_set_data(G_OBJECT(button), "orrinex-index", GSIZE_TO_POINTER(i));
        g_signal_connect(button, "clicked", G_CALLBACK(&PluginWindow::clicked), this);
        gtk_fixed_put(GTK_FIXED(fixed_), button, buttons_[i].x, 10);
        buttonWidgets_.push_back(button);
    }
    label_ = gtk_label_new(labelSpec_.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(label_), TRUE);
    gtk_fixed_put(GTK_FIXED(fixed_), label_, labelSpec_.x, labelSpec_.top);
    // Shown first: a hidden button has no natural width to lay the bar out by.
    gtk_widget_show_all(fixed_);
    // Sets the first sizes, with width and height raised to the minimum.
    layout(width, height);

    // The plug-in draws into a child of this area with its own X11 connection, so the area needs an
    // X11 window of its own rather than a region of the toplevel.
    gtk_widget_realize(window_);
    gtk_widget_realize(container_);
    GdkWindow* area = gtk_widget_get_window(container_);
    gdk_window_ensure_native(area);
    // This id is what containerId() returns and what attachView passes to the view as its parent.
    containerId_ = GDK_WINDOW_XID(area);
    // The plug-in names this window to the server over its own connection, so the server must have
    // it before the id is handed out.
    gdk_display_sync(gdk_window_get_display(area));
}

PluginWindow::~PluginWindow() {
    // Handlers hold a raw pointer to this object, so they are cut before the widgets go away.
    g_signal_handlers_disconnect_by_data(window_, this);
    for (GtkWidget* button : buttonWidgets_) g_signal_handlers_disconnect_by_data(button, this);
    gtk_widget_destroy(window_);
    // Drops the reference taken by g_object_ref_sink in the constructor.
    g_object_unref(window_);
}

// Example: minimum (400, 300) and layout(320, 500) give an area of 400 × 500 and a window of 400 ×
// 548.
void PluginWindow::layout(int width, int height) {
    width = std::max(width, minimum_.first);
    height = std::max(height, minimum_.second);
    width_ = width;
    gtk_widget_set_size_request(fixed_, width, height + kControlBarHeight);
    gtk_widget_set_size_request(container_, width, height);
    // Runs after width_ is set, because the label's width is taken from it.
    placeControls();
    gtk_window_resize(GTK_WINDOW(window_), width, height + kControlBarHeight);
}

void PluginWindow::placeControls() {
    // The bar's positions and widths are minimums: a theme's font or padding can make a title wider
    // than its place, and the controls after it then move right, keeping their gaps.
    int right = 0;
    int specifiedRight = 0;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const WindowButton& button = buttons_[i];
        const int gap = std::max(button.x - specifiedRight, 0);
        // Example: buttons specified at x 10 (width 80) and x 100 (width 80). The first has a
        // natural width of 95, so it is placed at x 10 with width 95, giving right 105 and
        // specifiedRight 90. The second keeps its gap of 10 and moves to max(100, 115) = 115.
        const int x = std::max(button.x, right + gap);
        int natural = 0;
        // Clearing the width request first keeps an earlier, wider request from being read back as
        // the natural width.
        gtk_widget_set_size_request(buttonWidgets_[i], -1, 28);
        gtk_widget_get_preferred_width(buttonWidgets_[i], nullptr, &natural);
        const int width = std::max(button.width, natural);
        gtk_widget_set_size_request(buttonWidgets_[i], width, 28);
        gtk_fixed_move(GTK_FIXED(fixed_), buttonWidgets_[i], x, 10);
        right = x + width;
        specifiedRight = button.x + button.width;
    }
    // The label follows the same rule as the buttons: it keeps its specified gap after the last
    // button and moves right when the buttons grew.
    const int labelX = std::max(labelSpec_.x, right + std::max(labelSpec_.x - specifiedRight, 0));
    // The label fills the width left up to the right margin, never less than 1 pixel.
    gtk_widget_set_size_request(label_, std::max(width_ - labelX - labelSpec_.rightMargin, 1), 22);
    gtk_fixed_move(GTK_FIXED(fixed_), label_, labelX, labelSpec_.top);
}

// The height given here includes the bar: 648 becomes an area of 600, floored at 0 before layout()
// raises it to the minimum.
void PluginWindow::setContentSize(int width, int height) { layout(width, std::max(height - kControlBarHeight, 0)); }

// Only resizes the plug-in area: no minimum is applied, and neither the window nor the bar is
// touched.
void PluginWindow::setContainerFrame(int width, int height) { gtk_widget_set_size_request(container_, width, height); }

void PluginWindow::present() {
    // Centring happens only before the first showing, so a window the user moved stays where it is
    // when shown again.
    if (!shown_) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    shown_ = true;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void PluginWindow::hide() { gtk_widget_hide(window_); }

void PluginWindow::setButtonTitle(std::size_t index, const std::string& title) {
    if (index >= buttonWidgets_.size()) return;
    gtk_button_set_label(GTK_BUTTON(buttonWidgets_[index]), title.c_str());
    // A new title can change the button's natural width, so the bar is laid out again.
    placeControls();
}

void PluginWindow::setLabel(const std::string& text) { gtk_label_set_text(GTK_LABEL(label_), text.c_str()); }

std::string PluginWindow::label() const { return gtk_label_get_text(GTK_LABEL(label_)); }

std::string PluginWindow::buttonTitle(std::size_t index) const {
    // An index out of range gives an empty string rather than failing.
    return index < buttonWidgets_.size() ? gtk_button_get_label(GTK_BUTTON(buttonWidgets_[index])) : "";
}

int PluginWindow::closeRequested(GtkWidget*, void*, void* self) {
    auto* window = static_cast<PluginWindow*>(self);
    // The handler may hide the window or end the loop, never destroy it: the owner does that later.
    if (window->onClose_) window->onClose_();
    // TRUE stops GTK's default handling, which would destroy the window.
    return TRUE;
}

void PluginWindow::clicked(GtkWidget* button, void* self) {
    auto* window = static_cast<PluginWindow*>(self);
    const std::size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "orrinex-index"));
    // A stale index or a button without an action does nothing.
    if (index < window->buttons_.size() && window->buttons_[index].action) window->buttons_[index].action();
}

bool attachView(instance::Host& host, PluginWindow& window) {
    // The frame points at the window before the view receives the frame and is attached, so calls
    // the view makes through the frame while attaching can reach the window.
    host.frame->window = &window;
    host.view->setFrame(host.frame);
    // The X11 window id is passed as a pointer-sized value, the form attached() takes for
    // kPlatformTypeX11EmbedWindowID.
    const auto parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window.containerId()));
    if (host.view->attached(parent, kPlatformTypeX11EmbedWindowID) != kResultOk) {
        // On refusal both links are undone, so the view and the frame are left as they were before
        // the call.
        host.view->setFrame(nullptr);
        host.frame->window = nullptr;
        return false;
    }
    return true;
}

void detachView(instance::Host& host) {
    // With no view, only the frame's window link is cleared; host.frame must exist.
    if (host.view) {
        host.view->removed();
        host.view->setFrame(nullptr);
    }
    // Clearing the IPtr releases the Host's reference to the view.
    host.view = nullptr;
    host.frame->window = nullptr;
}

}  // namespace varelune::host::editor

namespace varelune::host::editor {

bool createEditorView(instance::Host& host) {
    // owned() adopts the reference that createView returns, without adding another.
    IPtr<IPlugView> view = owned(host.controller->createView(Vst::ViewType::kEditor));
    // On refusal the local IPtr releases the view and host.view is left unchanged.
    if (!view || view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) return false;
    host.view = view;
    return true;
}

std::pair<int, int> editorSize(instance::Host& host, int minimumWidth, int minimumHeight) {
    ViewRect rect{};
    // A failed getSize counts as 0 × 0, so the result is just the minimum, for example
    // (minimumWidth, minimumHeight).
    if (host.view->getSize(&rect) != kResultOk) rect = ViewRect{};
    return {std::max(rect.getWidth(), minimumWidth), std::max(rect.getHeight(), minimumHeight)};
}

}  // namespace varelune::host::editor
