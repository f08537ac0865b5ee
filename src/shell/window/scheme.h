#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "shell/command_thread.h"
#include "shell/event_bus.h"
#include "shell/services.h"
#include "shell/window/window_door.h"

// The brevora:// scheme that serves the window's page and its calls. Called only on the main thread, but emit_script is safe from any thread.

namespace brevora::shell::window {

// The page the window may show.
#ifdef BREVORA_DEV_SERVER_URL
inline constexpr const char* kOrigin = BREVORA_DEV_SERVER_URL;
#else
inline constexpr const char* kOrigin = "brevora://localhost/";
#endif

// The bridge between the page and the program on the brevora:// scheme:
// every GET answers a page or an embedded asset (with the content security
// policy), POST /ipc/<name> with the key header is a call, routed as the
// HTTP door routes its calls; any other request fails. With a test page
// every GET answers that page, or a file beside it named by a plain name,
// under the same policy. The bridge must outlive every context it made.
class Bridge {
 public:
  // `commands` and `services` must outlive the bridge and the calls it
  // routes; a call's request is finished on the main thread.
  Bridge(CommandThread& commands, const ShellServices& services, Options options);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A web context keeping its website data under the user's data and cache
  // folders, whose brevora:// requests this bridge serves.
  WebKitWebContext* make_context();

  // A content manager whose user script hands the page its key
  // (window.__brevora.key) before the page's own scripts run.
  WebKitUserContentManager* make_content() const;

 private:
  void serve(WebKitURISchemeRequest* request);
  void serve_test_file(WebKitURISchemeRequest* request, const std::string& path);
  void call(WebKitURISchemeRequest* request, const std::string& raw_name);

  // Owned by the creator.
  CommandThread& commands_;
  const ShellServices& services_;
  Options options_;
  std::atomic<bool> first_call_seen_{false};
};

// The script that hands one event to the page's window.__brevora.emit.
std::string emit_script(const Event& event);

}  // namespace brevora::shell::window
