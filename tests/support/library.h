// The module as a host loads it: a shared library opened at run time (dlopen
// on POSIX, LoadLibraryA on Windows) and its one entry point looked up by
// name. Host-side code: it knows the module only through the interface.
#ifndef QUORVANE_TESTS_SUPPORT_LIBRARY_H_
#define QUORVANE_TESTS_SUPPORT_LIBRARY_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "vok_interface.h"

namespace vok_test {

class LoadedLibrary {
 public:
  // Loads the library at `path`; ok() tells whether it loaded, error() why not.
  explicit LoadedLibrary(const char* path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path);
    if (handle_ == nullptr) error_ = "LoadLibraryA failed, error " + std::to_string(GetLastError());
#else
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
#endif
  }
  ~LoadedLibrary() { Close(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool ok() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The exported entry point, or null when the library has none by that name.
  VOKEntryPoint entry() const {
    if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<VOKEntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(handle_, VOK_ENTRY_POINT_NAME)));
#else
    return reinterpret_cast<VOKEntryPoint>(dlsym(handle_, VOK_ENTRY_POINT_NAME));
#endif
  }

  // Unloads the library; true when the system did (or it was not loaded).
  bool Close() {
    if (handle_ == nullptr) return true;
#ifdef _WIN32
    const bool closed = FreeLibrary(handle_) != 0;
#else
    const bool closed = dlclose(handle_) == 0;
#endif
    handle_ = nullptr;
    return closed;
  }

  // Whether the library at `path` is loaded in this process, without loading it.
  static bool IsLoaded(const char* path) {
#ifdef _WIN32
    return GetModuleHandleA(path) != nullptr;
#else
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
#endif
  }

 private:
#ifdef _WIN32
  HMODULE handle_;
#else
  void* handle_;
#endif
  std::string error_;
};

}  // namespace vok_test

#endif  // QUORVANE_TESTS_SUPPORT_LIBRARY_H_
