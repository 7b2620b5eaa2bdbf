/*
 * Loads a VST3 bundle's Linux shared object, runs its ModuleEntry and keeps its plug-in factory
 * for the Module's lifetime. On destruction the factory is released, ModuleExit runs only if entry
 * succeeded, and the library is closed. classes() prefers each class's extended info, falls back
 * to the basic info and fills in the factory vendor where a class names none.
 */
#include "module/vst3_module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

namespace varelune::host::module {

using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::kResultOk;

namespace {

using GetFactory = IPluginFactory* (*)();
using ModuleEntryFunction = bool (*)(void*);
using ModuleExitFunction = bool (*)();

// For example, "/p/Nectar 4.vst3/" gives "Nectar 4". A name that is only ".vst3" keeps it, since
// the name must be longer than the suffix.
std::string bundleStem(const std::string& bundle) {
    std::string trimmed = bundle;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const std::string suffix = ".vst3";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

std::string fixedText(const char* text, std::size_t capacity) {
    // strnlen stops at the field's capacity, so a fixed field filled with no terminator is never
    // read past.
    return std::string(text, strnlen(text, capacity));
}

std::string dlText(const char* fallback) {
    // dlerror may return null when no error is pending, in which case the fallback text is used.
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::string classIdText(const Steinberg::TUID cid) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Each byte gives two digits, high nibble first. Byte 58 gives 58>>4 = 3 and 58&15 = 10,
        // so "3A".
        const auto byte = static_cast<unsigned char>(cid[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::shared_ptr<Module> Module::load(const std::string& bundle, std::string& error) {
    std::string trimmed = bundle;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // For example, "/p/Nectar 4.vst3/" gives "/p/Nectar 4.vst3/Contents/x86_64-linux/Nectar 4.so".
    const std::string library = trimmed + "/Contents/x86_64-linux/" + bundleStem(bundle) + ".so";
    // Built with new because the constructor is private. On every early return below, the
    // shared_ptr destroys the object, and the destructor undoes only what was set.
    std::shared_ptr<Module> module(new Module());
    // Only a regular file is handed to the loader: opening a FIFO would wait for a writer (a
    // whole scan's time limit), and a device or folder is no library either.
    struct stat info {};
    // A failed stat, such as a missing file, falls through, so dlopen's own message reports it.
    if (stat(library.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = library + ": not a regular file";
        return nullptr;
    }
    // Clears any earlier error, so dlText reports only this call's failure.
    dlerror();
    module->handle_ = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module->handle_ == nullptr) {
        error = dlText("The bundle could not be opened.");
        return nullptr;
    }
    auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(module->handle_, "ModuleEntry"));
    if (entry == nullptr) {
        error = dlText("The bundle has no ModuleEntry.");
        return nullptr;
    }
    if (!entry(module->handle_)) {
        error = "ModuleEntry failed.";
        return nullptr;
    }
    // Set only after ModuleEntry succeeds, so the destructor calls ModuleExit just in that case.
    module->entered_ = true;
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(module->handle_, "GetPluginFactory"));
    if (getFactory == nullptr) {
        error = dlText("The bundle has no GetPluginFactory.");
        return nullptr;
    }
    module->factory_ = getFactory();
    if (module->factory_ == nullptr) {
        error = "GetPluginFactory returned no factory.";
        return nullptr;
    }
    return module;
}

Module::~Module() {
    // The factory is released before ModuleExit and dlclose, while the library that holds its code
    // is still loaded.
    if (factory_ != nullptr) factory_->release();
    factory_ = nullptr;
    if (handle_ != nullptr) {
        if (entered_) {
            if (auto exitModule = reinterpret_cast<ModuleExitFunction>(dlsym(handle_, "ModuleExit"))) exitModule();
        }
        dlclose(handle_);
    }
}

std::vector<ClassInfo> Module::classes() const {
    std::vector<ClassInfo> result;
    Steinberg::PFactoryInfo factoryInfo{};
    std::string factoryVendor;
    if (factory_->getFactoryInfo(&factoryInfo) == kResultOk) {
        factoryVendor = fixedText(factoryInfo.vendor, sizeof factoryInfo.vendor);
    }
    IPluginFactory2* factory2 = nullptr;
    // A successful query adds a reference, which is released after the loop. On failure the
    // pointer is reset, so the basic info is used.
    if (factory_->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != kResultOk) {
        factory2 = nullptr;
    }
    const Steinberg::int32 count = factory_->countClasses();
    for (Steinberg::int32 i = 0; i < count; ++i) {
        ClassInfo info;
        Steinberg::PClassInfo2 info2{};
        if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == kResultOk) {
            std::memcpy(info.cid, info2.cid, sizeof info.cid);
            info.category = fixedText(info2.category, sizeof info2.category);
            info.name = fixedText(info2.name, sizeof info2.name);
            info.vendor = fixedText(info2.vendor, sizeof info2.vendor);
            info.subCategories = fixedText(info2.subCategories, sizeof info2.subCategories);
            info.version = fixedText(info2.version, sizeof info2.version);
        } else {
            Steinberg::PClassInfo info1{};
            // A class whose info cannot be read is skipped, so the result can hold fewer entries
            // than countClasses.
            if (factory_->getClassInfo(i, &info1) != kResultOk) continue;
            std::memcpy(info.cid, info1.cid, sizeof info.cid);
            info.category = fixedText(info1.category, sizeof info1.category);
            info.name = fixedText(info1.name, sizeof info1.name);
        }
        // Basic class info carries no vendor, so those classes always take the factory's vendor.
        if (info.vendor.empty()) info.vendor = factoryVendor;
        info.classId = classIdText(info.cid);
        result.push_back(std::move(info));
    }
    if (factory2 != nullptr) factory2->release();
    return result;
}

}  // namespace varelune::host::module
