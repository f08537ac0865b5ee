/*
 * Posts closures to the default GLib main context and lets other threads wait for a value produced
 * there. on_main_wait blocks on a future that the reply function fulfils; the promise is shared so
 * the reply can outlive begin and arrive later from a signal.
 */
#include "shell/window/main_thread.h"

#include <glib.h>

#include <future>
#include <memory>

namespace brevora::shell::window {

void on_main(std::function<void()> f) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Json on_main_wait(std::function<void(std::function<void(Json)>)> begin) {
  auto promise = std::make_shared<std::promise<Json>>();
  std::future<Json> value = promise->get_future();
  on_main([begin = std::move(begin), promise] {
    begin([promise](Json v) { promise->set_value(std::move(v)); });
  });
  // Blocks until reply runs; on the main thread this would stall the very loop that must deliver
  // it.
  return value.get();
}

Json on_main_null(std::function<void()> act) {
  return on_main_wait([act = std::move(act)](std::function<void(Json)> reply) {
    act();
    reply(nullptr);
  });
}

}  // namespace brevora::shell::window
