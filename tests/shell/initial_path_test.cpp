/*
 * Tests how a first command-line argument becomes a project path, and how that path is handed out
 * once. Before each test the working directory is set to a fresh proj folder. That folder holds a
 * sub folder and a file, and beside it is a folder whose name has a byte that is not valid UTF-8.
 */
#include "shell/initial_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace brevora::shell {
namespace {

using brevora::testing::TempDir;

class InitialPath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.mkdir("proj/sub");
    dir.write("proj/notes.txt", "x");
    dir.mkdir("caf\xff");
    ASSERT_EQ(::chdir((dir / "proj").c_str()), 0);
  }
  TempDir dir;
};

TEST_F(InitialPath, FirstArgumentRules) {
  std::string proj = dir / "proj";
  struct Case {
    std::optional<std::string> arg;
    std::optional<std::string> want;
  };
  // Relative arguments are joined onto the working directory without normalising. A file or a
  // missing path yields no path, and the invalid byte in the last case comes back replaced by the
  // three bytes shown.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {".", proj},
      {"sub", proj + "/sub"},
      {"sub/../sub/", proj + "/sub/../sub/"},  // not normalised
      {"..", proj + "/.."},
      {dir / "proj/sub", proj + "/sub"},
      {"notes.txt", std::nullopt},
      {"missing", std::nullopt},
      {dir / "missing", std::nullopt},
      {"../caf\xff", proj + "/../caf\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> arg;
    if (c.arg) arg = *c.arg;
    EXPECT_EQ(project_path_from_argument(arg), c.want) << (c.arg ? *c.arg : "(none)");
  }
}

TEST_F(InitialPath, HandedOutOnceThenNull) {
  init_initial_project_path("sub");
  init_initial_project_path(".");  // the once-cell keeps the first value
  EXPECT_EQ(get_initial_project_path_cmd(), Json(dir / "proj/sub"));
  // Only the command form is used up: it answers null the second time, while
  // get_initial_project_path still returns the stored path.
  EXPECT_EQ(get_initial_project_path_cmd(), Json(nullptr));
  EXPECT_EQ(get_initial_project_path(), dir / "proj/sub");
}

TEST_F(InitialPath, NoPathAnswersNullAndStaysTaken) {
  init_initial_project_path("missing");
  EXPECT_EQ(get_initial_project_path_cmd(), Json(nullptr));
  EXPECT_EQ(get_initial_project_path_cmd(), Json(nullptr));
}

}  // namespace
}  // namespace brevora::shell
