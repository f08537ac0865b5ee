/*
 * Works out the project folder from the launch argument once per process and hands it to the front
 * only once. The call_once fixes INITIAL_PROJECT_PATH on the first of init or get, so a get that
 * comes before init fixes it as none. The command side keeps its own TAKEN flag under a separate
 * mutex.
 */
#include "shell/initial_path.h"

#include <sys/stat.h>

#include <mutex>

#include "util/fs.h"
#include "util/text.h"

namespace brevora::shell {

namespace {

std::once_flag g_initial_once;
std::optional<std::string> INITIAL_PROJECT_PATH;

std::mutex g_taken_mutex;
bool TAKEN = false;

}  // namespace

std::optional<std::string> project_path_from_argument(std::optional<std::string_view> argument) {
  if (!argument) return std::nullopt;
  Result<std::string> cwd = fs::current_dir();
  if (!cwd) return std::nullopt;
  // "." gives the current folder itself rather than the current folder joined with ".".
  std::string path = *argument == "." ? *cwd : fs::join(*cwd, *argument);
  struct stat st;
  // stat follows links, so a link to a directory is accepted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return text::lossy_utf8(path);
}

void init_initial_project_path(std::optional<std::string_view> first_argument) {
  std::call_once(g_initial_once, [&] { INITIAL_PROJECT_PATH = project_path_from_argument(first_argument); });
}

std::optional<std::string> get_initial_project_path() {
  init_initial_project_path(std::nullopt);
  return INITIAL_PROJECT_PATH;
}

Json get_initial_project_path_cmd() {
  std::lock_guard lock(g_taken_mutex);
  if (TAKEN) return nullptr;
  // TAKEN is set before the path is read, so even a call that finds no path uses up the one
  // answer.
  TAKEN = true;
  std::optional<std::string> path = get_initial_project_path();
  return path ? Json(*path) : Json(nullptr);
}

}  // namespace brevora::shell
