/*
 * Loads the window module from an image built into the executable. The bytes are copied into an
 * anonymous memory file, and the dynamic loader opens that file through its /proc/self/fd path.
 * The exported entry function is then called for the table of entry points. load_module() does
 * this once per process and gives every caller the same result, success or failure.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/window/window_module.h"
#include "util/fs.h"

// The module's image, placed in the executable by window_image.c.
extern "C" const unsigned char brevora_window_module_image[];
extern "C" const unsigned char brevora_window_module_image_end[];

namespace brevora::shell::window {

namespace {

// Loops because write(2) may take fewer bytes than asked; an interrupted write (EINTR) is retried,
// any other error ends the copy.
Result<void> write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(fs::os_error_text(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<const Module*> load_once() {
  int fd = ::memfd_create("brevora-window", MFD_CLOEXEC);
  if (fd < 0) return Err("cannot load the window module: " + fs::os_error_text(errno));
  Result<void> written = write_all(fd, brevora_window_module_image,
                                   static_cast<std::size_t>(brevora_window_module_image_end - brevora_window_module_image));
  if (!written) {
    ::close(fd);
    return Err("cannot load the window module: " + written.error());
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW binds every symbol here, so a library the module needs but cannot find fails this
  // call rather than a later first use.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping outlives the descriptor
  if (!handle) return Err(std::string("cannot load the window module: ") + ::dlerror());
  using Entry = const Module* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "brevora_window_module"));
  if (!entry) return Err("cannot load the window module: it has no entry point");
  return entry();
}

}  // namespace

Result<const Module*> load_module() {
  // A function-local static is initialised once even with concurrent callers, and a failed load is
  // kept as well, so it is never retried.
  static const Result<const Module*> loaded = load_once();
  return loaded;
}

}  // namespace brevora::shell::window
