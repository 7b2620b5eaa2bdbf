#pragma once

#include "instance/plugin_host.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace varelune::host::editor {

inline constexpr int kControlBarHeight = 48;

struct WindowButton {
    std::string title;
    int x = 0;
    int width = 0;
    std::function<void()> action;
};

// Where the one-line label of the control bar sits: its left edge, its distance from the top of the
// window, and the room kept free on its right.
struct WindowLabel {
    int x = 0;
    int top = 0;
    int rightMargin = 0;
    std::string text;
};

// A plug-in editor window: the plug-in's view in a native X11 child area of width × height, and a
// 48-point control bar above it with buttons and a label. Closing it never destroys it: the close
// request goes to onClose, and the owner hides or keeps it.
class PluginWindow : public instance::EditorWindow {
public:
    // The plug-in area is width × height, never smaller than the minimum, also when the plug-in asks
    // for a smaller size later: the control bar keeps its room.
    PluginWindow(const std::string& title, std::pair<int, int> minimum, int width, int height,
                 std::vector<WindowButton> buttons, WindowLabel label, std::function<void()> onClose);
    ~PluginWindow() override;
    PluginWindow(const PluginWindow&) = delete;
    PluginWindow& operator=(const PluginWindow&) = delete;

    // The X11 window id of the area the plug-in view attaches to.
    unsigned long containerId() const { return containerId_; }

    void setContentSize(int width, int height) override;
    void setContainerFrame(int width, int height) override;

    // Centred on its first showing, then brought to the front.
    void present();
    void hide();
    void setButtonTitle(std::size_t index, const std::string& title);
    void setLabel(const std::string& text);
    std::string label() const;
    std::string buttonTitle(std::size_t index) const;

private:
    static int closeRequested(GtkWidget* widget, void* event, void* self);
    static void clicked(GtkWidget* button, void* self);
    void layout(int width, int height);
    void placeControls();

    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GtkWidget* container_ = nullptr;
    GtkWidget* label_ = nullptr;
    std::vector<GtkWidget*> buttonWidgets_;
    std::vector<WindowButton> buttons_;
    WindowLabel labelSpec_;
    std::function<void()> onClose_;
    std::pair<int, int> minimum_;
    unsigned long containerId_ = 0;
    int width_ = 0;
    bool shown_ = false;
};

// Attaches the Host's current view to the window through its frame; false when the view refuses.
bool attachView(instance::Host& host, PluginWindow& window);
// Detaches the Host's view: told it is removed, its frame cleared, released, the frame's window
// forgotten.
void detachView(instance::Host& host);

}  // namespace varelune::host::editor

namespace varelune::host::editor {

// Asks the edit controller for its "editor" view and keeps it as the Host's view; false (and no
// view kept) when there is none or it cannot embed into an X11 window.
bool createEditorView(instance::Host& host);
// The view's own size, each side raised to its minimum.
std::pair<int, int> editorSize(instance::Host& host, int minimumWidth, int minimumHeight);

}  // namespace varelune::host::editor
