/*
 * Tests file_search on temporary projects: how many results each scope gives and in which order of
 * parts, how each line's number, text and context come out, which files are skipped, and how a
 * project path that is a symlink behaves when re-pointed during a search. The last test drives the
 * open() interposers of folder_swaps.c. It arms them to count a search's opens, then to swap the
 * link before a chosen open and to report any file opened under the other folder.
 */
#include "search/file_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "search/folder_swaps.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Merges runs of equal categories into one entry, so the order of parts can be checked. For
// example, 50 spec results, then one change and one archived result, give {"spec", "change",
// "archived"}. A category that comes back after another part would be listed twice.
std::vector<std::string> categories(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    if (out.empty() || out.back() != r.category) out.push_back(r.category);
  }
  return out;
}

TEST(FileSearch, PartsScopesAndTheCutPerPart) {
  TempDir project;
  std::string many;
  // Sixty matching lines in one spec, while the cases expect 50 for it, so the search stops at 50
  // hits in a part.
  for (int i = 0; i < 60; ++i) many += "token " + std::to_string(i) + "\n";
  project.write("openspec/specs/a/spec.md", many);
  project.write("openspec/changes/add-x/proposal.md", "Token here\n");
  project.write("openspec/changes/loose.md", "token loose\n");
  project.write("openspec/changes/archive/2024-01-01-x/tasks.md", "- [ ] TOKEN\n");
  project.write("openspec/project.md", "token project\n");
  project.write("openspec/explorations/e.md", "token elsewhere\n");
  project.write("openspec/specs/a/notes.txt", "token text\n");

  struct Case {
    std::optional<std::string> scope;
    std::size_t count;
    std::vector<std::string> parts;
  };
  // The total of 52 is 50 spec hits plus add-x's proposal and the archived tasks line. So
  // loose.md, project.md, the exploration and the .txt file add nothing, and the scope name must
  // match in case.
  const Case cases[] = {
      {std::nullopt, 52, {"spec", "change", "archived"}},
      {"spec", 50, {"spec"}},
      {"change", 1, {"change"}},
      {"archive", 1, {"archived"}},
      {"project", 0, {}},
      {"Spec", 0, {}},
  };
  for (const Case& c : cases) {
    auto results = file_search(project.path(), "token", c.scope);
    EXPECT_EQ(results.size(), c.count) << c.scope.value_or("none");
    EXPECT_EQ(categories(results), c.parts) << c.scope.value_or("none");
  }
  // With no scope, spec hits take indices 0 to 49 ("token 0" to "token 49"), so 50 and 51 are the
  // change and the archived line.
  auto results = file_search(project.path(), "token", std::nullopt);
  EXPECT_EQ(results[49].line_content, "token 49");
  EXPECT_EQ(results[50].file_path, project / "openspec/changes/add-x/proposal.md");
  EXPECT_EQ(results[50].file_name, "proposal.md");
  EXPECT_EQ(results[51].line_content, "- [ ] TOKEN");
}

TEST(FileSearch, LinesContextAndCase) {
  TempDir project;
  // The first line ends in CRLF, and its expected text has no trailing CR. Context is up to two
  // lines on each side, cut short at the file's start and end.
  project.write("openspec/specs/a/spec.md", "Auth first\r\ntwo\nthree auth\nfour\nfive\nsix AUTH\n");
  auto results = file_search(project.path(), "auth", "spec");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].line_number, 1u);
  EXPECT_EQ(results[0].line_content, "Auth first");
  EXPECT_TRUE(results[0].context_before.empty());
  EXPECT_EQ(results[0].context_after, (std::vector<std::string>{"two", "three auth"}));
  EXPECT_EQ(results[1].line_number, 3u);
  EXPECT_EQ(results[1].context_before, (std::vector<std::string>{"Auth first", "two"}));
  EXPECT_EQ(results[2].line_number, 6u);
  EXPECT_TRUE(results[2].context_after.empty());
  // Blanks around the query are part of what is searched.
  EXPECT_EQ(file_search(project.path(), " auth", "spec").size(), 2u);  // not "Auth first"
  // A capitalised query still finds all three lines, so matching ignores case on both sides.
  EXPECT_EQ(file_search(project.path(), "Auth", "spec").size(), 3u);
}

// Each decoy is skipped without failing the search: a file with a byte that is never valid UTF-8,
// a folder named .md, a file where changes/ should be, a link back up that would loop, and a
// dangling link.
TEST(FileSearch, UnreadableThingsAreSkippedAndCyclesEnd) {
  TempDir project;
  project.write("openspec/specs/a/spec.md", "needle\n");
  project.write("openspec/specs/a/bad.md", "needle \xff\n");
  project.mkdir("openspec/specs/a/folder.md");
  project.write("openspec/changes", "a file where a folder is expected");
  brevora::testing::sh("ln -s .. '" + project.path() + "/openspec/specs/a/up'");
  brevora::testing::sh("ln -s missing '" + project.path() + "/openspec/specs/a/dangling.md'");
  auto results = file_search(project.path(), "needle", std::nullopt);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].file_path, project / "openspec/specs/a/spec.md");
  EXPECT_TRUE(file_search(project / "missing", "needle", std::nullopt).empty());
}

// The project path a link, re-pointed to another copy of the project (other
// words) just before the N-th open of the search, for several N from the
// second on (the first is the project folder's own): the hits are the first
// folder's alone, named below the link, and nothing is read from the other.
TEST(FileSearch, AProjectLinkRepointedMeanwhileIsSearchedInTheFolderItNamed) {
  // Disarms the interposers even when an assertion leaves the test early, so later tests' opens
  // are neither counted nor swapped.
  struct Disarm {
    ~Disarm() { folder_swaps_clear(); }
  } disarm;
  TempDir work;
  const char* files[] = {"openspec/specs/alpha/spec.md", "openspec/changes/beta/proposal.md",
                         "openspec/changes/archive/2024-01-01-gamma/proposal.md"};
  for (const char* rel : files) {
    work.write(std::string("first/") + rel, "# Title\nA marmalade text.\n");
    // Both trees hold the same files and differ in one word, so a "quince" hit would show a read
    // from other.
    work.write(std::string("other/") + rel, "# Title\nA quince text.\n");
  }
  int made = 0;
  // Each call makes a new name, since a swap leaves the old name pointing at other and its first
  // link moved to ".before".
  auto fresh_link = [&] {
    const std::string link = work / ("link" + std::to_string(made++));
    EXPECT_EQ(::symlink((work / "first").c_str(), link.c_str()), 0);
    return link;
  };
  auto hits = [](const std::string& link) {
    std::vector<std::string> out;
    for (const SearchResult& hit : file_search(link, "text", std::nullopt)) {
      out.push_back(hit.file_path + ": " + hit.line_content);
    }
    return out;
  };

  // The opens of a search alone; the second one counts, as the first in the
  // process may also open what is opened once.
  long total = 0;
  // An empty suffix counts every open, and LONG_MAX keeps the swap from ever happening. Only the
  // second run's count is kept.
  for (int run = 0; run < 2; ++run) {
    const std::string link = fresh_link();
    folder_swaps_arm("", "", "", "", LONG_MAX);
    EXPECT_EQ(hits(link).size(), 3u);
    total = folder_swaps_opens();
    folder_swaps_clear();
  }
  // More than four opens keep the stops 2, 3, total/2 and total apart; the set drops any repeats.
  ASSERT_GT(total, 4);

  // Canonical, because the watch compares against paths read back from /proc/self/fd, which are
  // resolved.
  const std::string other = *fs::canonical(work / "other");
  for (long stop : std::set<long>{2, 3, total / 2, total}) {
    SCOPED_TRACE("re-pointed before open " + std::to_string(stop) + " of " + std::to_string(total));
    const std::string link = fresh_link();
    std::vector<std::string> want;
    for (const char* rel : files) want.push_back(link + "/" + rel + ": A marmalade text.");
    folder_swaps_watch(other.c_str());
    folder_swaps_arm(link.c_str(), (link + ".before").c_str(), other.c_str(), "", stop);
    // Hits stay named below the link path and come from first. Exactly one swap succeeded, and
    // nothing was opened under other.
    EXPECT_EQ(hits(link), want);
    EXPECT_EQ(folder_swaps_made(), 1);
    EXPECT_EQ(folder_swaps_watched_opens(), 0);
    folder_swaps_clear();
  }
}

}  // namespace
}  // namespace brevora::search
