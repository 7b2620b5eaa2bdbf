#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

namespace varelune::host::instance {

// The host context every component and controller is initialised with. Installed once per Host
// before its plug-in is created; the plug-in keeps its own reference when it needs one.
class PluginContextFactory {
public:
    static void setPluginContext(Steinberg::FUnknown* context) { context_ = context; }
    static Steinberg::FUnknown* getPluginContext() { return context_; }

private:
    static inline Steinberg::FUnknown* context_ = nullptr;
};

// Stands between a component and its controller so that each sees only a host object and the link
// can be cut before either side is terminated.
class ConnectionProxy : public Steinberg::Vst::IConnectionPoint {
public:
    explicit ConnectionProxy(Steinberg::Vst::IConnectionPoint* source);
    virtual ~ConnectionProxy();

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    bool disconnect();

    DECLARE_FUNKNOWN_METHODS

private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> source_;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> destination_;
};

// Creates, initialises and connects the component and edit controller of one class, and terminates
// and disconnects them again when released.
class PlugProvider {
public:
    PlugProvider(Steinberg::IPluginFactory* factory, const Steinberg::TUID classId);
    ~PlugProvider();
    PlugProvider(const PlugProvider&) = delete;
    PlugProvider& operator=(const PlugProvider&) = delete;

    // False when the component or the controller could not be created or initialised.
    bool initialize();

    Steinberg::Vst::IComponent* component() const { return component_; }
    Steinberg::Vst::IEditController* controller() const { return controller_; }

private:
    void release();

    Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
    Steinberg::TUID classId_{};
    Steinberg::IPtr<Steinberg::Vst::IComponent> component_;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller_;
    Steinberg::IPtr<ConnectionProxy> componentProxy_;
    Steinberg::IPtr<ConnectionProxy> controllerProxy_;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool controllerIsComponent_ = false;
};

}  // namespace varelune::host::instance
