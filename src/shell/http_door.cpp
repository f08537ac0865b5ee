#include "shell/http_door.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include <httplib.h>
#include <sodium.h>

#include "shell/assets.h"
#include "shell/call_payload.h"
#include "shell/call_route.h"
#include "shell/http_front.h"
#include "shell/http_library.h"
#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr int kEventKeepAliveMs = 15000;
constexpr const char* kKeyHeader = "X-Brevora-Key";
constexpr std::size_t kMaxStreams = 8;

// Set by the door's own handlers while this thread serves a request. Only a
// request that one of them answered leaves its connection open: after a
// refusal, or a request the server could not read, the connection closes and
// nothing behind that request is read.
thread_local bool t_answered = false;
// The stream of the request this thread serves, while it serves one.
thread_local ConnectionStream* t_stream = nullptr;

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// What the screen looks at, from the wire or from the parsed request.
struct Screened {
  std::string_view method;
  std::string_view path;
  std::string host;
  std::optional<std::string> origin;
  std::optional<std::string> key;        // the key header
  std::optional<std::string> query_key;  // the "key" query parameter
  std::size_t key_lines = 0;             // key header lines
  bool coded = false;                    // a Content-Encoding other than identity
  bool has_body = false;
};

std::optional<std::string> header(const httplib::Headers& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// True when a Content-Encoding line names anything but "identity".
bool content_coded(const httplib::Headers& headers) {
  auto [first, last] = headers.equal_range("Content-Encoding");
  return std::any_of(first, last, [](const auto& line) { return text::to_lower_ascii(line.second) != "identity"; });
}

struct HttpDoor::Impl {
  // The owner's; they outlive the door.
  CommandThread& commands;
  EventBus& events;
  const ShellServices& services;
  Options options;
  int port = 0;
  LibraryServer server;
  std::unique_ptr<HttpFront> front;
  std::mutex streams_mutex;
  std::deque<std::shared_ptr<EventQueue>> streams;  // oldest first
  std::atomic<bool> stopping{false};

  Impl(CommandThread& c, EventBus& e, const ShellServices& s, Options o)
      : commands(c), events(e), services(s), options(std::move(o)) {}

  // Host must be the bound address, Origin (when sent) the page's own; /ipc/
  // takes POSTs with the key header, /events GETs with the key in the header
  // or the query. Only a call may carry a body.
  bool allowed(const Screened& r) const {
    std::string p = std::to_string(port);
    if (r.host != "127.0.0.1:" + p && r.host != "localhost:" + p) return false;
    if (r.origin && *r.origin != "http://" + r.host) return false;
    if (r.method == "OPTIONS") return false;
    bool call = std::string_view(r.path).starts_with("/ipc/");
    if (r.has_body && !(call && r.method == "POST")) return false;
    if (call) return r.method == "POST" && key_matches(r.key);
    if (r.path == "/events") return r.method == "GET" && key_matches(r.key ? r.key : r.query_key);
    return true;
  }

  bool key_matches(const std::optional<std::string>& key) const {
    return key && constant_time_equal(*key, options.key);
  }

  // The status a request is refused with, or 0 when it may be served: 400
  // for two keys (which two readers could each take the first or the last
  // of), 403 where allowed() refuses, and 415 for a coded body: the door
  // takes bodies as sent, and an expanded one would pass what its room held.
  int refusal(const Screened& r) const {
    if (r.key_lines > 1) return 400;
    if (!allowed(r)) return 403;
    if (r.coded) return 415;
    return 0;
  }

  HttpFront::Lane classify(const RequestHead& head) const {
    Screened r{head.method, head.path, header(head.headers, "Host").value_or(""), header(head.headers, "Origin"),
               header(head.headers, kKeyHeader), std::nullopt, head.headers.count(kKeyHeader),
               content_coded(head.headers), head.has_body};
    if (head.has_query_key) r.query_key = head.query_key;
    switch (refusal(r)) {
      case 400: return HttpFront::Lane::kMalformed;
      case 403: return HttpFront::Lane::kRefuse;
      case 415: return HttpFront::Lane::kUnsupported;
      default: break;
    }
    if (head.content_length > kMaxBody) return HttpFront::Lane::kTooLarge;
    return head.path == "/events" ? HttpFront::Lane::kStream : HttpFront::Lane::kCall;
  }

  // The same screen again on the request as the server parsed it.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) const {
    Screened r{req.method, req.path, req.get_header_value("Host"), header(req.headers, "Origin"),
               header(req.headers, kKeyHeader), std::nullopt, req.get_header_value_count(kKeyHeader),
               content_coded(req.headers),
               req.has_header("Transfer-Encoding") || req.get_header_value<uint64_t>("Content-Length") > 0};
    if (req.has_param("key")) r.query_key = req.get_param_value("key");
    int status = refusal(r);
    if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
    refuse(res, status);
    return httplib::Server::HandlerResponse::Handled;
  }

  // An answer without a body; the error handler closes the connection.
  static void refuse(httplib::Response& res, int status) {
    res.status = status;
    res.body.clear();
  }

  // Serves one request; true when the connection may serve another.
  bool serve(ConnectionStream& stream) {
    t_answered = false;
    t_stream = &stream;
    bool open = server.serve_one(stream);
    t_stream = nullptr;
    return open && std::exchange(t_answered, false);
  }

  void answer(httplib::Response& res, const Answer& a) {
    res.status = a.ok ? 200 : 400;
    res.set_content(a.json, "application/json");
  }

  // Reads the body itself, so that a chunked one is held to the same
  // 64 MiB as a declared one (the front answers those 413 before reading).
  // The body the front read whole is taken from the stream, not copied: it
  // is held once on its way to the command. A multipart body becomes a
  // bytes payload: it is counted, not kept.
  void ipc(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    std::size_t size = 0;
    bool too_large = false;
    bool keep = !req.is_multipart_form_data();
    auto take = [&](const char* data, std::size_t n) {
      too_large = n > kMaxBody - size;
      if (too_large) return false;
      size += n;
      if (keep) body.append(data, n);
      return true;
    };
    // A coded body was refused on its head: the body is as it was sent.
    std::optional<std::string> whole_body = keep && t_stream ? t_stream->take_body() : std::nullopt;
    bool whole = true;
    if (whole_body) {
      too_large = whole_body->size() > kMaxBody;
      whole = !too_large;
      body = std::move(*whole_body);
    } else {
      whole = keep ? read(take) : read([](const httplib::MultipartFormData&) { return true; }, take);
    }
    if (!whole) {
      // Otherwise the server has set the status (400) for a body it could not read.
      refuse(res, too_large ? 413 : std::max(res.status, 400));
      return;
    }
    std::string name = req.matches[1];
    Payload payload = read_call_payload(req.get_header_value("Content-Type"), std::move(body));
    answer(res, route_call_and_wait(commands, services, std::move(name), std::move(payload)));
    t_answered = true;
  }

  void event_stream(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(streams_mutex);
      if (stopping) {
        res.status = 503;
        return;
      }
      // A reloaded page must get its events: the oldest stream makes room.
      if (streams.size() >= kMaxStreams) {
        streams.front()->close();
        streams.pop_front();
      }
      streams.push_back(queue);
    }
    int id = events.subscribe([queue](const Event& e) { queue->push(e); });
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            // Opens the stream at once so the client knows it is connected.
            static const char kHello[] = ": connected\n\n";
            return sink.write(kHello, sizeof kHello - 1);
          }
          Event e;
          if (queue->pop(&e, kEventKeepAliveMs)) {
            std::string frame = "event: " + e.name + "\ndata: " + e.payload + "\n\n";
            return sink.write(frame.data(), frame.size());
          }
          if (queue->is_closed()) return false;
          static const char kPing[] = ": keep-alive\n\n";
          return sink.write(kPing, sizeof kPing - 1);
        },
        [this, queue, id](bool) {
          events.unsubscribe(id);
          queue->close();
          std::lock_guard lock(streams_mutex);
          std::erase(streams, queue);
        });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", content_security_policy());
    if (!options.test_page.empty()) {
      Result<std::string> page = fs::read_bytes(options.test_page);
      res.status = page ? 200 : 404;
      res.set_content(page ? *page : "Not Found", page ? "text/html" : "text/plain");
      return;
    }
    // Only "/events" itself is the stream; nothing lies below it.
    std::optional<AssetResponse> hit = std::string_view(req.path).starts_with("/events/") ? std::nullopt : find_asset(req.path);
    if (!hit) {
      res.status = 404;
      res.set_content("Not Found", "text/plain");
      return;
    }
    res.set_content(std::move(hit->body), hit->content_type);
  }
};

HttpDoor::HttpDoor(CommandThread& commands, EventBus& events, const ShellServices& services, Options options)
    : impl_(std::make_unique<Impl>(commands, events, services, std::move(options))) {
  Impl* impl = impl_.get();
  LibraryServer& s = impl->server;
  s.set_payload_max_length(kMaxBody);
  s.set_keep_alive_max_count(100000);
  // What the answers announce; the front closes idle connections itself.
  s.set_keep_alive_timeout(std::max(1, impl->options.limits.head_ms / 1000));
  s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->screen(req, res);
  });
  // Every error answer but the door's own closes its connection, and says so.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!t_answered) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  s.set_expect_100_continue_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->screen(req, res) == httplib::Server::HandlerResponse::Handled ? res.status : 100;
  });
  s.Post(R"(/ipc/(.+))", [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    impl->ipc(req, res, read);
  });
  s.Get("/events", [impl](const httplib::Request&, httplib::Response& res) { impl->event_stream(res); });
  s.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->asset(req, res);
    t_answered = true;
  });
  impl->front = std::make_unique<HttpFront>(
      impl->options.limits, [impl](const RequestHead& head) { return impl->classify(head); },
      [impl](ConnectionStream& stream) { return impl->serve(stream); });
}

HttpDoor::~HttpDoor() { stop(); }

Result<int> HttpDoor::bind() {
  Result<int> port = impl_->front->bind(impl_->options.port);
  if (!port) return port;
  impl_->port = *port;
  return port;
}

void HttpDoor::run() {
  impl_->server.set_listening(impl_->front->listener());
  if (!impl_->stopping) impl_->front->run();
}

void HttpDoor::stop() {
  {
    std::lock_guard lock(impl_->streams_mutex);
    if (impl_->stopping.exchange(true)) return;
    impl_->server.set_listening(-1);
    for (auto& q : impl_->streams) q->close();
  }
  impl_->front->stop();
}

std::string HttpDoor::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#key=" + impl_->options.key;
}

}  // namespace brevora::shell
