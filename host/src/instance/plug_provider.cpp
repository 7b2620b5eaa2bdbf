/*
 * Creates the component and edit controller of one plug-in class from a factory and, when they are
 * separate objects, links them through two ConnectionProxy objects. initialize() creates and
 * initialises the component with the shared plug-in context, takes the controller from the
 * component itself or creates the class the component names, and then connects the proxies.
 * release(), run by the destructor, cuts the proxy links before terminating the controller and
 * then the component. Flags record which initialize calls succeeded, so release terminates only
 * those, also after an initialize that failed partway.
 */
#include "instance/plug_provider.h"

#include <cstring>

namespace varelune::host::instance {

using namespace Steinberg;
using namespace Steinberg::Vst;

IMPLEMENT_FUNKNOWN_METHODS(ConnectionProxy, IConnectionPoint, IConnectionPoint::iid)

ConnectionProxy::ConnectionProxy(IConnectionPoint* source) : source_(source) { FUNKNOWN_CTOR }

ConnectionProxy::~ConnectionProxy() { FUNKNOWN_DTOR }

tresult PLUGIN_API ConnectionProxy::connect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // Only one destination is allowed: a second connect returns kResultFalse without changing the
    // link.
    if (destination_) return kResultFalse;
    // The destination is set before the source is told about the proxy, so messages the source
    // sends while connecting already reach it. It is cleared again when the source refuses.
    destination_ = other;
    const tresult result = source_->connect(this);
    if (result != kResultTrue) destination_ = nullptr;
    return result;
}

tresult PLUGIN_API ConnectionProxy::disconnect(IConnectionPoint* other) {
    if (other == nullptr) return kInvalidArgument;
    // Only the current destination can be disconnected. The source is then told to drop this
    // proxy.
    if (other == destination_.get()) {
        if (source_) source_->disconnect(this);
        destination_ = nullptr;
        return kResultTrue;
    }
    return kInvalidArgument;
}

tresult PLUGIN_API ConnectionProxy::notify(IMessage* message) {
    // Without a destination, messages are answered with kResultFalse and go nowhere.
    if (destination_) return destination_->notify(message);
    return kResultFalse;
}

// False when no destination is set, because disconnect(nullptr) returns kInvalidArgument.
bool ConnectionProxy::disconnect() { return disconnect(destination_.get()) == kResultTrue; }

PlugProvider::PlugProvider(IPluginFactory* factory, const TUID classId) : factory_(factory) {
    std::memcpy(classId_, classId, sizeof classId_);
}

PlugProvider::~PlugProvider() { release(); }

bool PlugProvider::initialize() {
    FUnknown* context = PluginContextFactory::getPluginContext();
    IComponent* component = nullptr;
    if (factory_->createInstance(classId_, IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        component == nullptr) {
        return false;
    }
    component_ = owned(component);
    // On failure component_ is kept but its flag stays false, so release() will not terminate it.
    if (component_->initialize(context) != kResultOk) return false;
    componentInitialized_ = true;

    // A single-object plug-in is its own controller; otherwise the component names the controller
    // class to create.
    IEditController* controller = nullptr;
    // A successful queryInterface adds a reference, which owned() adopts.
    if (component_->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller)) == kResultOk &&
        controller != nullptr) {
        controller_ = owned(controller);
        controllerIsComponent_ = true;
    } else {
        TUID controllerClass{};
        // Only kResultTrue is accepted as a named controller class.
        if (component_->getControllerClassId(controllerClass) != kResultTrue) return false;
        if (factory_->createInstance(controllerClass, IEditController::iid, reinterpret_cast<void**>(&controller)) !=
                kResultOk ||
            controller == nullptr) {
            return false;
        }
        controller_ = owned(controller);
        if (controller_->initialize(context) != kResultOk) return false;
        controllerInitialized_ = true;
    }

    if (!controllerIsComponent_) {
        FUnknownPtr<IConnectionPoint> componentPoint(component_);
        FUnknownPtr<IConnectionPoint> controllerPoint(controller_);
        if (componentPoint && controllerPoint) {
            componentProxy_ = owned(new ConnectionProxy(componentPoint));
            controllerProxy_ = owned(new ConnectionProxy(controllerPoint));
            // Each proxy forwards its own side's messages to the real other side.
            componentProxy_->connect(controllerPoint);
            controllerProxy_->connect(componentPoint);
        }
    }
    return true;
}

void PlugProvider::release() {
    // The links are cut before either side is terminated.
    if (componentProxy_) componentProxy_->disconnect();
    if (controllerProxy_) controllerProxy_->disconnect();
    componentProxy_ = nullptr;
    controllerProxy_ = nullptr;
    // The controller is terminated before the component. A controller that is the component itself
    // never sets controllerInitialized_, so that object is terminated only once, as the component.
    if (controller_ && controllerInitialized_) controller_->terminate();
    controllerInitialized_ = false;
    if (component_ && componentInitialized_) component_->terminate();
    componentInitialized_ = false;
    controller_ = nullptr;
    component_ = nullptr;
    // Dropping the factory reference last leaves the provider empty, so a second release() does
    // nothing.
    factory_ = nullptr;
}

}  // namespace varelune::host::instance
