#include "shell/window/scheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "shell/assets.h"
#include "shell/call_payload.h"
#include "shell/call_route.h"
#include "shell/http_door.h"
#include "shell/window/dialogs.h"
#include "shell/window/main_thread.h"
#include "util/fs.h"

namespace brevora::shell::window {

namespace {

constexpr const char* kScheme = "brevora";
// The header in which the page sends its key; call() refuses any request without it or with a
// different value.
constexpr const char* kKeyHeader = "X-Brevora-Key";
// The command that opens a project folder ("path").
constexpr std::string_view kOpenProjectCommand = "get_project_info";
// The pattern of the pages that get the key (such patterns name no port).
#ifdef BREVORA_DEV_SERVER_URL
constexpr const char* kScriptPattern = "http://localhost/*";
#else
constexpr const char* kScriptPattern = "brevora://localhost/*";
#endif

// Reads to the end in 64 KiB chunks, where a short read means the end. A 100 KiB body reads 64
// KiB, then 36 KiB, and stops. A null stream gives "", and a read error keeps what was read before
// it.
std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[64 * 1024];
  while (true) {
    gsize got = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &got, nullptr, nullptr)) break;
    out.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  return out;
}

// `policy`, when given, is the page's content security policy.
void respond(WebKitURISchemeRequest* request, int status, const std::string& type, const std::string& body,
             const std::string* policy = nullptr) {
  // The stream outlives `body`, so it gets its own copy, which g_free releases when the stream is
  // done with it.
  gpointer copy = g_memdup2(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds the response now, so these references can go.
  g_object_unref(response);
  g_object_unref(stream);
}

// Finishes with an error rather than an HTTP status, so the page sees a failed request, not a
// response.
void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// JSON encoding of a string also gives a quoted, escaped JavaScript string literal.
std::string js_string(std::string_view text) { return json::compact(Json(std::string(text))); }

}  // namespace

Bridge::Bridge(CommandThread& commands, const ShellServices& services, Options options)
    : commands_(commands), services_(services), options_(std::move(options)) {}

WebKitWebContext* Bridge::make_context() {
  std::string data = fs::join(g_get_user_data_dir(), "brevora");
  std::string cache = fs::join(g_get_user_cache_dir(), "brevora");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // `this` is the handler's data with no destroy function, which is why the bridge must outlive
  // the context.
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Bridge*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

WebKitUserContentManager* Bridge::make_content() const {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Object.assign keeps whatever window.__brevora already holds and adds or replaces only `key`.
  std::string source =
      "window.__brevora = Object.assign(window.__brevora || {}, {key: " + js_string(options_.key) + "});";
  const char* allow[] = {kScriptPattern, nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

void Bridge::serve(WebKitURISchemeRequest* request) {
  // A request with no path is treated as "/".
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.starts_with("/ipc/")) {
    // Dropping the five characters of "/ipc/" turns "/ipc/get_project_info" into
    // "get_project_info". Calls are checked before the test page, so they work in test mode too.
    call(request, path.substr(5));
    return;
  }
  if (!options_.test_page.empty()) {
    serve_test_file(request, path);
    return;
  }
  std::optional<AssetResponse> asset = find_asset(path);
  if (!asset) {
    respond(request, 404, "text/plain", "Not Found", &content_security_policy());
    return;
  }
  respond(request, 200, asset->content_type, asset->body, &content_security_policy());
}

// A file beside the test page answers its plain name (a link there answers
// 404); every other path answers the page.
void Bridge::serve_test_file(WebKitURISchemeRequest* request, const std::string& path) {
  // Strips leading slashes, so "//app.js" becomes "app.js". A path of only slashes gives npos,
  // which the min turns into size(), leaving an empty name.
  std::string name = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  std::string beside = fs::join(fs::parent(options_.test_page), name);
  bool is_beside = fs::is_plain_name(name) && fs::lexists(beside);
  Result<std::string> body = Err("Not Found");
  // A symlink beside the page leaves `body` at its Err, which answers 404. A name that is not
  // beside the page reads the test page itself.
  if (!is_beside || !fs::is_symlink(beside)) body = fs::read_bytes(is_beside ? beside : options_.test_page);
  if (!body) {
    respond(request, 404, "text/plain", "Not Found", &content_security_policy());
    return;
  }
  std::string type = is_beside ? asset_content_type(name, *body) : "text/html";
  respond(request, 200, type, *body, &content_security_policy());
}

void Bridge::call(WebKitURISchemeRequest* request, const std::string& raw_name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, kKeyHeader) : nullptr;
  // Refused unless the method is exactly POST and the key header matches options_.key under
  // constant_time_equal.
  if (!method || std::string_view(method) != "POST" || !key || !constant_time_equal(key, options_.key)) {
    refuse(request);
    return;
  }
  // The name arrives percent-encoded. A name that g_uri_unescape_string cannot decode (it returns
  // null) is refused.
  char* unescaped = g_uri_unescape_string(raw_name.c_str(), nullptr);
  if (!unescaped) {
    refuse(request);
    return;
  }
  std::string name = unescaped;
  g_free(unescaped);
  const char* type = soup_message_headers_get_one(headers, "Content-Type");
  GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body = read_stream(body_stream);
  if (body_stream) g_object_unref(body_stream);
  Payload payload = read_call_payload(type ? type : "", std::move(body));
  // The project the page opens: its dialogs start beside it.
  std::string opened;
  if (name == kOpenProjectCommand && !payload.is_bytes && payload.value.is_object() &&
      payload.value.contains("path") && payload.value["path"].is_string()) {
    opened = payload.value["path"].get<std::string>();
  }

  // The answer may come from another thread after call() returns. This reference keeps the request
  // alive until on_main has responded (200 if ok, otherwise 400) and then dropped it.
  g_object_ref(request);
  auto finish = [request, opened](Answer answer) {
    if (answer.ok && !opened.empty()) remember_open_project(opened);
    on_main([request, answer = std::move(answer)] {
      respond(request, answer.ok ? 200 : 400, "application/json", answer.json);
      g_object_unref(request);
    });
  };
  // exchange() returns the old value, so only the first call that is not a service call is
  // printed.
  if (options_.trace_first_command && !is_service_call(name) && !first_call_seen_.exchange(true)) {
    std::fprintf(stderr, "brevora: first command %s\n", name.c_str());
    std::fflush(stderr);
  }
  route_call(commands_, services_, std::move(name), std::move(payload), finish);
}

// Does nothing when the page has no emit function. event.payload is pasted in as it stands, so it
// must be valid JavaScript expression text.
std::string emit_script(const Event& event) {
  return "(function(b){if(b&&typeof b.emit==='function')b.emit(" + js_string(event.name) + "," + event.payload +
         ");})(window.__brevora);";
}

}  // namespace brevora::shell::window
