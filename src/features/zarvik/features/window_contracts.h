// A session's window contracts: the shell every feature may use, and each
// feature's own contract, looked up by its type.  The windows of a session
// provide the contracts they implement before the features are built; a
// feature whose contract nobody provides gets the contract's own defaults,
// which show nothing (the headless viewer, and tests that do not look).
//
// Threads: Provide runs while the session is built, before any feature asks;
// Get runs while the features are built.  A feature keeps the reference it
// got: the contracts live as long as the session's windows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "zarvik/features/feature_shell.h"

namespace zarvik::features {

// Objects of a session keyed by their type: one of each, created on first use.
class TypedObjects {
 public:
  template <class T>
  T& Get() {
    std::lock_guard<std::mutex> lock(lock_);
    auto& slot = objects_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }
  // Replaces the object of type T (the contract's implementation).
  template <class T, class Impl>
  Impl& Provide(std::shared_ptr<Impl> object) {
    static_assert(std::is_base_of_v<T, Impl>);
    std::lock_guard<std::mutex> lock(lock_);
    Impl& result = *object;
    // Stored as T so that Get<T> finds it; the deleter is Impl's.
    objects_[std::type_index(typeid(T))] = std::shared_ptr<void>(object, static_cast<T*>(&result));
    return result;
  }

 private:
  std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

class WindowContracts {
 public:
  // shell: the generic windows; null: the defaults.
  explicit WindowContracts(FeatureShell* shell = nullptr) : shell_(shell ? shell : &noShell_) {}
  WindowContracts(const WindowContracts&) = delete;
  WindowContracts& operator=(const WindowContracts&) = delete;

  FeatureShell& shell() { return *shell_; }
  // A feature's contract: the one provided, else its defaults.
  template <class Contract>
  Contract& Get() {
    return contracts_.Get<Contract>();
  }
  template <class Contract, class Impl>
  Impl& Provide(std::shared_ptr<Impl> impl) {
    return contracts_.Provide<Contract>(std::move(impl));
  }

 private:
  FeatureShell noShell_;
  FeatureShell* shell_;
  TypedObjects contracts_;
};

}  // namespace zarvik::features
