// Loadable modules: the product's outside libraries, found by the names the
// viewer uses ("ZarvikFTServerDLL.dll" …) with ".dll" read as ".so".
#pragma once

#include <memory>
#include <string>

namespace zarvik::platform {

class Module {
 public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the module beside the viewer first, then through the system's
  // library search.  Null when it cannot be loaded.
  static std::unique_ptr<Module> Load(const std::string& name);

  // An exported symbol, or null.
  void* Find(const char* exportName) const;
  template <typename Fn>
  Fn* FindFunction(const char* exportName) const {
    return reinterpret_cast<Fn*>(Find(exportName));
  }
  const std::string& path() const { return path_; }

 private:
  Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// "X.dll" → "X.so"; other names unchanged.
std::string ModuleFileName(const std::string& name);

}  // namespace zarvik::platform
