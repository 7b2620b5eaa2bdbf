#pragma once
// The long-lived states that start-up registers and handlers look up by type.

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace varelune::commands {

// The long-lived states, looked up by type. Start-up registers each type once before the first
// call; afterwards the registry is only read.
class ManagedStates {
public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        entries_.emplace(std::type_index(typeid(T)), std::move(value));
        order_.emplace_back(typeid(T).name());
    }
    template <typename T>
    T* get() const {
        auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // Mangled type names in registration order (start-up's order is part of its contract).
    const std::vector<std::string>& order() const { return order_; }

private:
    std::map<std::type_index, std::shared_ptr<void>> entries_;
    std::vector<std::string> order_;
};

}  // namespace varelune::commands
