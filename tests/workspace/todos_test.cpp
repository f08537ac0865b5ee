#include "workspace/todos.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/fs.h"
#include "workspace/file_size_limit.h"

namespace brevora::workspace {
namespace {

using brevora::testing::FileSizeLimit;
using brevora::testing::sh;
using brevora::testing::TempDir;

// Renders items through to_json and the compact printer so two lists compare as single strings;
// order is printed even when the input lacked it, which is how the lenient cases show it
// defaulting to 0.
std::string compact_list(const std::vector<TodoItem>& todos) {
  Json list = Json::array();
  for (const TodoItem& t : todos) list.push_back(to_json(t));
  return json::compact(list);
}

TEST(Todos, FileBytesAndRoundTrip) {
  TempDir dir;
  std::vector<TodoItem> todos = {{"b2", "Write \"docs\"\tnow\n\x01 caf\xc3\xa9 \\", true, 1700000000, -2},
                                 {"a1", "second", false, 18446744073709551615ull, 2147483647},
                                 {"a1", "same id again", false, 0, 0}};
  ASSERT_TRUE(save_todos(Project::open(dir.path()), todos));
  // The expected text pins the layout: two-space indent, fields in declaration order, order
  // written for every item, and no newline after the closing brace.
  EXPECT_EQ(dir.read(".brevora/todos.json"),
            "{\n"
            "  \"todos\": [\n"
            "    {\n"
            "      \"id\": \"b2\",\n"
            "      \"text\": \"Write \\\"docs\\\"\\tnow\\n\\u0001 caf\xc3\xa9 \\\\\",\n"
            "      \"completed\": true,\n"
            "      \"created_at\": 1700000000,\n"
            "      \"order\": -2\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"a1\",\n"
            "      \"text\": \"second\",\n"
            "      \"completed\": false,\n"
            "      \"created_at\": 18446744073709551615,\n"
            "      \"order\": 2147483647\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"a1\",\n"
            "      \"text\": \"same id again\",\n"
            "      \"completed\": false,\n"
            "      \"created_at\": 0,\n"
            "      \"order\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = get_todos(dir.path());
  ASSERT_TRUE(back) << back.error();
  // Comparing compact forms checks that every field survives the write and read, including the
  // extreme numbers and the escaped text.
  EXPECT_EQ(compact_list(*back), compact_list(todos));

  // An empty list still writes the wrapper object, with the array collapsed to [] on one line, and
  // reading it gives an empty list.
  ASSERT_TRUE(save_todos(Project::open(dir.path()), {}));
  EXPECT_EQ(dir.read(".brevora/todos.json"), "{\n  \"todos\": []\n}");
  EXPECT_TRUE(get_todos(dir.path())->empty());
}

TEST(Todos, ReadingWithoutAFileCreatesNothing) {
  TempDir dir;
  // A missing file reads as an empty list, and the read must not create the .brevora folder as a
  // side effect.
  auto todos = get_todos(dir.path());
  ASSERT_TRUE(todos) << todos.error();
  EXPECT_TRUE(todos->empty());
  EXPECT_FALSE(fs::exists(dir / ".brevora"));
}

TEST(Todos, FileFormReadsLenientlyAndReportsPositions) {
  struct Case {
    std::string text;
    std::string want;  // compact list, or the error
  };
  // A minimal item without order; the accepted cases expect order to come back as 0.
  const std::string item = R"({"id":"a","text":"b","completed":false,"created_at":5})";
  const Case cases[] = {
      {"{\"todos\": [" + item + "]}\n\n \t\r\n", R"([{"id":"a","text":"b","completed":false,"created_at":5,"order":0}])"},
      {R"({"todos": [], "version": 3})", "[]"},
      {R"({"todos": [["a", "b", false, 5]]})", R"([{"id":"a","text":"b","completed":false,"created_at":5,"order":0}])"},
      {R"({"todos": [["a", "b", true, 5, -7]]})", R"([{"id":"a","text":"b","completed":true,"created_at":5,"order":-7}])"},
      {R"([[["a", "b", false, 5]]])", R"([{"id":"a","text":"b","completed":false,"created_at":5,"order":0}])"},
      {R"({"todos": [{"x": {"deep": [1, {"y": null}]}, "id":"a","text":"b","completed":false,"created_at":5}]})",
       R"([{"id":"a","text":"b","completed":false,"created_at":5,"order":0}])"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{}", "missing field `todos` at line 1 column 2"},
      {"{\"todos\": []} x", "trailing characters at line 1 column 15"},
      {"\xEF\xBB\xBF{\"todos\": []}", "expected value at line 1 column 1"},
      {R"({"todos": [)", "EOF while parsing a list at line 1 column 12"},
      {"[]", "invalid length 0, expected struct TodosData with 1 element at line 1 column 2"},
      {R"({"todos": [["a", "b"]]})", "invalid length 2, expected struct TodoItem with 5 elements at line 1 column 21"},
      {R"({"todos": [["a", "b", false, 5, 0, 1]]})", "trailing characters at line 1 column 36"},
      {R"({"todos": [{"id":"a","text":"b","completed":false,"created_at":5,"order":null}]})",
       "invalid type: null, expected i32 at line 1 column 74"},
      {R"({"todos": [{"id":"a","text":"b","completed":false,"created_at":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 64"},
      {R"({"todos": [{"id":"a","text":"b","completed":false,"created_at":1.5}]})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 64"},
      {R"({"todos": [{"id":"a","text":"b","completed":false,"created_at":1e9}]})",
       "invalid type: floating point `1000000000.0`, expected u64 at line 1 column 64"},
      {R"({"todos": [{"id":"a","id":"a","text":"b","completed":false,"created_at":1}]})",
       "duplicate field `id` at line 1 column 22"},
      {R"({"todos": [{"text":"b"}]})", "missing field `id` at line 1 column 23"},
      {"{\"todos\": \"none\"}", "invalid type: string \"none\", expected a sequence at line 1 column 11"},
  };
  // A fresh folder per case keeps one case's file from leaking into the next.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(".brevora/todos.json", c.text);
    auto todos = get_todos(dir.path());
    // A failed read yields its message, so one comparison covers both outcomes.
    EXPECT_EQ(todos ? compact_list(*todos) : todos.error(), c.want) << c.text;
    EXPECT_EQ(dir.read(".brevora/todos.json"), c.text);  // reading never rewrites
  }
}

// Read failures pass through the underlying error text, both for bytes that are not valid UTF-8
// and for a directory standing where the file should be.
TEST(Todos, UnreadableFileFailsWithItsError) {
  TempDir dir;
  dir.write(".brevora/todos.json", "{\"todos\": [] \xff}");
  EXPECT_EQ(get_todos(dir.path()).error(), "stream did not contain valid UTF-8");
  TempDir folder;
  folder.mkdir(".brevora/todos.json");
  EXPECT_EQ(get_todos(folder.path()).error(), "Is a directory (os error 21)");
}

// read_todo_item takes an already parsed value, so its messages carry no line or column; it
// accepts the same object and array forms and ignores unknown keys, but a six-element array is
// reported as an invalid length here rather than as trailing characters.
TEST(Todos, ArgumentFormHasNoPosition) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {R"({"id":"a","text":"b","completed":true,"created_at":5,"extra":1})", ""},
      {R"(["a","b",true,5])", ""},
      {R"({"id":"a","text":"b","completed":true})", "missing field `created_at`"},
      {R"({"text":"b"})", "missing field `id`"},
      {R"({"id":"a","text":"b","completed":true,"created_at":5,"order":null})", "invalid type: null, expected i32"},
      {R"({"id":"a","text":"b","completed":true,"created_at":5,"order":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"(["a","b",true,5,0,9])", "invalid length 6, expected fewer elements in array"},
      {R"(["a","b"])", "invalid length 2, expected struct TodoItem with 5 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct TodoItem"},
  };
  for (const Case& c : cases) {
    auto item = read_todo_item(Json::parse(c.value));
    EXPECT_EQ(item ? "" : item.error(), c.want) << c.value;
  }
}

// Save creates missing parent folders of the project and writes a .gitignore holding .brevora/. An
// existing .gitignore gets the entry appended after a newline is added to its unterminated last
// line, and a second save does not add it again.
TEST(Todos, SaveCreatesTheDataFolderAndTheIgnoreEntry) {
  TempDir dir;
  std::string project = dir / "not/yet/there";
  ASSERT_TRUE(save_todos(Project::open(project), {{"1", "t", false, 1, 0}}));
  EXPECT_TRUE(fs::is_file(project + "/.brevora/todos.json"));
  EXPECT_EQ(dir.read("not/yet/there/.gitignore"), ".brevora/\n");

  dir.write("p/.gitignore", "node_modules");
  ASSERT_TRUE(save_todos(Project::open(dir / "p"), {}));
  ASSERT_TRUE(save_todos(Project::open(dir / "p"), {}));
  EXPECT_EQ(dir.read("p/.gitignore"), "node_modules\n.brevora/\n");
}

// The ignore file is handled before the data file, and the data file is written so that a broken
// write never replaces the old one.
TEST(Todos, FailedStepsLeaveTheOldFileWhole) {
  TempDir dir;
  ASSERT_TRUE(save_todos(Project::open(dir.path()), {{"1", "keep me", false, 1, 0}}));
  const std::string old_text = dir.read(".brevora/todos.json");
  // Twenty items make the new text far longer than the old one, so the size limit below cuts the
  // write partway.
  std::vector<TodoItem> bigger(20, TodoItem{"id", "a memo long enough to need more room", true, 2, 3});

  // The ignore file cannot be written: nothing else happens.
  sh("rm '" + (dir / ".gitignore") + "' && mkdir '" + (dir / ".gitignore") + "'");
  // With .gitignore turned into a directory the ignore step fails, and the data file must be left
  // untouched.
  EXPECT_EQ(save_todos(Project::open(dir.path()), bigger).error(), "Is a directory (os error 21)");
  EXPECT_EQ(dir.read(".brevora/todos.json"), old_text);
  sh("rmdir '" + (dir / ".gitignore") + "'");

  // The write breaks off midway (the disk is full): the old file stays.
  {
    // The limit allows only eight bytes beyond the old file's size, so the larger list cannot be
    // written in full; the scope ends the limit before the checks that follow.
    FileSizeLimit limit(old_text.size() + 8);
    EXPECT_EQ(save_todos(Project::open(dir.path()), bigger).error(), "File too large (os error 27)");
  }
  EXPECT_EQ(dir.read(".brevora/todos.json"), old_text);
  EXPECT_EQ(sh("ls -A '" + (dir / ".brevora") + "'"), "todos.json\n");  // no temporary file left

  // A data folder that is a file.
  TempDir blocked;
  // A plain file named .brevora blocks creating the data folder, and save reports that error.
  blocked.write(".brevora", "x");
  EXPECT_EQ(save_todos(Project::open(blocked.path()), {}).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace brevora::workspace
