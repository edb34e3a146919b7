/*
 * Loads shared libraries under the names of their Windows counterparts and looks up their exports.
 * A Module owns its library handle and closes it when destroyed, so pointers obtained from Find
 * must not be used after that.
 */
#include "zarvik/platform/modules.h"

#include <dlfcn.h>
#include <strings.h>

#include "zarvik/common/log.h"
#include "zarvik/platform/folders.h"

namespace zarvik::platform {

std::string ModuleFileName(const std::string& name) {
  // "Codec.DLL" becomes "Codec.so"; a bare ".dll" is too short and stays as it is.
  if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
    return name.substr(0, name.size() - 4) + ".so";
  return name;
}

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

std::unique_ptr<Module> Module::Load(const std::string& name) {
  std::string file = ModuleFileName(name);
  // A bare name is tried beside the program first, then through the loader's own search path; a
  // name with a slash is used as given.
  std::string candidates[] = {
      file.find('/') == std::string::npos ? ProgramDirectory() + "/" + file : file, file};
  for (const auto& path : candidates) {
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      return std::unique_ptr<Module>(new Module(handle, path));
  }
  // dlerror describes the latest failure, so the log gives the reason for the last candidate.
  const char* why = ::dlerror();
  Log::Get().Print(3, "Cannot load module %s: %s\n", name.c_str(), why ? why : "not found");
  return nullptr;
}

void* Module::Find(const char* exportName) const {
  return handle_ ? ::dlsym(handle_, exportName) : nullptr;
}

}  // namespace zarvik::platform
