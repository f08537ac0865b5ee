#include "shell/http_door.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <thread>

#include <httplib.h>

#include "shell/assets.h"

namespace brevora::shell {

namespace {

constexpr std::size_t kMaxBody = 64u * 1024 * 1024;
constexpr int kEventKeepAliveMs = 15000;
constexpr const char* kKeyHeader = "X-Brevora-Key";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Payload read_call_payload(std::string_view content_type, const std::string& body) {
  Payload payload;
  std::string base(content_type.substr(0, content_type.find(';')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (!base.empty() && base != "application/json") {
    payload.is_bytes = true;
    return payload;
  }
  if (body.empty()) return payload;
  Result<Json> value = json::parse(body);
  if (!value) {
    payload.is_bytes = true;
    return payload;
  }
  payload.value = std::move(*value);
  return payload;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct HttpDoor::Impl {
  CommandThread& commands;
  EventBus& events;
  const ShellServices& services;
  Options options;
  int port = 0;
  httplib::Server server;
  std::mutex streams_mutex;
  std::vector<std::shared_ptr<EventQueue>> streams;
  std::atomic<bool> stopping{false};
  std::atomic<bool> run_entered{false};
  std::atomic<bool> run_exited{false};

  Impl(CommandThread& c, EventBus& e, const ShellServices& s, Options o)
      : commands(c), events(e), services(s), options(std::move(o)) {}

  bool host_allowed(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    return req.get_header_value("Origin") == "http://" + req.get_header_value("Host");
  }

  bool key_allowed(const httplib::Request& req, bool query_allowed) const {
    if (req.has_header(kKeyHeader)) return constant_time_equal(req.get_header_value(kKeyHeader), options.key);
    if (query_allowed && req.has_param("key")) return constant_time_equal(req.get_param_value("key"), options.key);
    return false;
  }

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    bool refused = !host_allowed(req) || !origin_allowed(req) || req.method == "OPTIONS";
    if (!refused && starts_with(req.path, "/ipc/")) refused = req.method != "POST" || !key_allowed(req, false);
    if (!refused && req.path == "/events") refused = req.method != "GET" || !key_allowed(req, true);
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.body.clear();
    return httplib::Server::HandlerResponse::Handled;
  }

  void answer(httplib::Response& res, const Answer& a) {
    res.status = a.ok ? 200 : 400;
    res.set_content(a.json, "application/json");
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    Payload payload = read_call_payload(req.get_header_value("Content-Type"), req.body);
    if (starts_with(name, "plugin:")) {
      answer(res, services.call(name, payload));
      return;
    }
    answer(res, commands.call(std::move(name), std::move(payload)));
  }

  void event_stream(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(streams_mutex);
      if (stopping) {
        res.status = 503;
        return;
      }
      streams.push_back(queue);
    }
    int id = events.subscribe([queue](const Event& e) { queue->push(e); });
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, queue, first = true](std::size_t, httplib::DataSink& sink) mutable {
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
          if (stopping) return false;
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
    std::optional<AssetResponse> hit = find_asset(req.path);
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
  httplib::Server& s = impl->server;
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s.set_payload_max_length(kMaxBody);
  s.set_keep_alive_max_count(100000);
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted sockets inherit this: headers and body go out without waiting
    // for the peer's delayed acknowledgement.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    return impl->screen(req, res);
  });
  s.Post(R"(/ipc/(.+))", [impl](const httplib::Request& req, httplib::Response& res) { impl->ipc(req, res); });
  s.Get("/events", [impl](const httplib::Request&, httplib::Response& res) { impl->event_stream(res); });
  s.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) { impl->asset(req, res); });
}

HttpDoor::~HttpDoor() { stop(); }

Result<int> HttpDoor::bind() {
  if (impl_->options.port == 0) {
    int port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Err("Failed to bind 127.0.0.1");
    impl_->port = port;
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", impl_->options.port)) {
      return Err("Failed to bind 127.0.0.1:" + std::to_string(impl_->options.port));
    }
    impl_->port = impl_->options.port;
  }
  return impl_->port;
}

void HttpDoor::run() {
  impl_->run_entered = true;
  if (!impl_->stopping) impl_->server.listen_after_bind();
  impl_->run_exited = true;
}

void HttpDoor::stop() {
  {
    std::lock_guard lock(impl_->streams_mutex);
    if (impl_->stopping.exchange(true)) return;
    for (auto& q : impl_->streams) q->close();
  }
  // A stop that comes while run() is starting up waits until the server
  // listens, so that it is not missed.
  while (impl_->run_entered && !impl_->run_exited && !impl_->server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
}

std::string HttpDoor::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#key=" + impl_->options.key;
}

}  // namespace brevora::shell
