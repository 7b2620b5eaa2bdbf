#pragma once

#include <pluginterfaces/base/ipluginbase.h>

#include <memory>
#include <string>
#include <vector>

namespace varelune::host::module {

inline constexpr const char* kAudioEffectCategory = "Audio Module Class";

// One class of a bundle's factory, as the scan lists it.
struct ClassInfo {
    Steinberg::TUID cid{};
    std::string classId;  // 32 upper-case hexadecimal digits in byte order
    std::string category;
    std::string name;
    std::string vendor;  // the factory's vendor when the class names none
    std::string subCategories;
    std::string version;
};

// A loaded ".vst3" bundle: its shared object stays loaded, and its ModuleExit unrun, as long as any
// owner holds the module.
class Module {
public:
    // Loads <bundle>/Contents/x86_64-linux/<stem>.so and calls ModuleEntry; returns null and sets
    // error to the loader's own text when that fails.
    static std::shared_ptr<Module> load(const std::string& bundle, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    Steinberg::IPluginFactory* factory() const { return factory_; }
    // Every class in factory order, with the category of each.
    std::vector<ClassInfo> classes() const;

private:
    Module() = default;
    void* handle_ = nullptr;
    bool entered_ = false;
    Steinberg::IPluginFactory* factory_ = nullptr;
};

std::string classIdText(const Steinberg::TUID cid);

}  // namespace varelune::host::module
