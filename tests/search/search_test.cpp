/*
 * Tests searching the index. fts_term_builder is checked for how it turns one word into an FTS
 * prefix term. search_documents is checked over a DatabaseManager synced from a temporary project:
 * prefix terms, implicit AND, scopes, rejected syntax, excerpts with context lines, fuzzy
 * re-scoring with BM25 breaking ties, and matches on the title alone. map_search_results is
 * checked for how it turns index hits into results with absolute paths and categories. The
 * IndexQuery fixture writes seven documents and runs full_sync before each test; some tests write
 * more files and sync again.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "search/connection.h"
#include "search/sync.h"
#include "support/temp_dir.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Every term gets a trailing * so it matches as a prefix. Double quotes are doubled, brackets and
// stars inside the word are dropped, and the hyphen in "login-flow" is kept.
TEST(FtsTerm, QuotesDoubledBracketsAndStarsRemoved) {
  struct Case {
    const char* word;
    const char* term;
  };
  const Case cases[] = {
      {"foo", "foo*"}, {"fo\"o", "fo\"\"o*"}, {"(a*b)", "ab*"}, {"***", "*"}, {"login-flow*", "login-flow*"},
  };
  for (const Case& c : cases) EXPECT_EQ(fts_term_builder(c.word), c.term) << c.word;
}

class IndexQuery : public ::testing::Test {
 protected:
  // Five of these documents hold "password": auth, first, last, add-login and the archived
  // proposal. PrefixTermsAndImplicitAnd counts on that.
  void SetUp() override {
    project.write("openspec/project.md", "# Project Context\nWe build the login flow.\n");
    project.write("openspec/specs/auth/spec.md",
                  "# Authentication\n"
                  "line two\n"
                  "line three\n"
                  "The user logs in with a password.\n"
                  "line five\n"
                  "line six\n"
                  "line seven\n");
    project.write("openspec/specs/first/spec.md", "password on the first line\nsecond\nthird\nfourth\n");
    project.write("openspec/specs/last/spec.md", "one\ntwo\nlast password\n");
    project.write("openspec/specs/apart/spec.md", "# Apart\nuser here\nand logs there\n");
    project.write("openspec/changes/add-login/proposal.md", "# Add login\nWhy: users need a password reset.\n");
    project.write("openspec/changes/archive/2024-01-01-old/proposal.md", "# Old\nThe password was stored in clear.\n");
    ASSERT_TRUE(manager.init(project.path()));
    ASSERT_TRUE(manager.with_connection([&](Connection& c) { return SyncManager::full_sync(c, project.path()); }));
  }

  // Runs search_documents inside the manager's connection, with no scope and a limit of 100 unless
  // the caller gives them.
  Result<std::vector<IndexSearchResult>> search(std::string_view query, std::optional<std::string> scope = {},
                                                uint64_t limit = 100) {
    return manager.with_connection([&](Connection& c) { return search_documents(c, query, scope, limit); });
  }
  // Keys hits by relative path, so a later hit with the same path overwrites an earlier one.
  std::map<std::string, IndexSearchResult> by_path(const std::vector<IndexSearchResult>& hits) {
    std::map<std::string, IndexSearchResult> out;
    for (const auto& h : hits) out[h.path] = h;
    return out;
  }

  TempDir project;
  DatabaseManager manager;
};

TEST_F(IndexQuery, PrefixTermsAndImplicitAnd) {
  auto hits = search("passw");
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->size(), 5u);
  // Both words must appear somewhere in a document, not on one line: apart has them on separate
  // lines. The add-login proposal has "users" but no word starting with "logs", so it is left out.
  auto both = search("user logs");
  ASSERT_TRUE(both);
  auto paths = by_path(*both);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths.contains("openspec/specs/auth/spec.md"));
  EXPECT_TRUE(paths.contains("openspec/specs/apart/spec.md"));
  auto blank = search(" \t\u00a0");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
}

TEST_F(IndexQuery, SyntaxThatSqliteRejectsIsAnError) {
  // Each of these reaches SQLite as FTS syntax it refuses. The result is an error with a message,
  // never an empty list.
  for (const char* query : {"login-flow*", "v1.2*", "*", "(*)", "a AND"}) {
    auto hits = search(query);
    EXPECT_FALSE(hits) << query;
    if (!hits) {
      EXPECT_FALSE(hits.error().empty());
    }
  }
}

TEST_F(IndexQuery, ScopesSelectOneType) {
  struct Case {
    std::optional<std::string> scope;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {std::nullopt, {"archive", "change", "project", "spec"}},
      {"spec", {"spec"}},
      {"change", {"change"}},
      {"archive", {"archive"}},
      {"project", {"project"}},
      {"archived", {}},
  };
  // Only the "p" search decides the types. The fuller query need only succeed. An unknown scope
  // such as "archived" selects no type at all.
  for (const Case& c : cases) {
    auto hits = search("login password we", c.scope);
    auto any = search("p", c.scope);
    ASSERT_TRUE(hits && any);
    std::set<std::string> seen;
    for (const auto& h : *any) seen.insert(h.doc_type);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.end()), c.types) << c.scope.value_or("none");
  }
}

TEST_F(IndexQuery, ExcerptsAndContextLines) {
  auto hits = search("password");
  ASSERT_TRUE(hits);
  auto paths = by_path(*hits);

  // The chosen line is the first that holds the query, 1-based. Context is up to two lines on each
  // side, cut short at the start or end of the text.
  const auto& auth = paths.at("openspec/specs/auth/spec.md");
  EXPECT_EQ(auth.line_number, 4u);
  EXPECT_EQ(auth.context_before, (std::vector<std::string>{"line two", "line three"}));
  EXPECT_EQ(auth.context_after, (std::vector<std::string>{"line five", "line six"}));
  EXPECT_NE(auth.line_content.find("<mark>password</mark>"), std::string::npos) << auth.line_content;
  EXPECT_EQ(auth.title, "Authentication");

  const auto& first = paths.at("openspec/specs/first/spec.md");
  EXPECT_EQ(first.line_number, 1u);
  EXPECT_TRUE(first.context_before.empty());
  EXPECT_EQ(first.context_after, (std::vector<std::string>{"second", "third"}));

  const auto& last = paths.at("openspec/specs/last/spec.md");
  EXPECT_EQ(last.line_number, 3u);
  EXPECT_EQ(last.context_before, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(last.context_after.empty());

  // No line holds the whole query: the first line stands in.
  auto apart = search("user logs");
  ASSERT_TRUE(apart);
  auto apart_paths = by_path(*apart);
  const auto& a = apart_paths.at("openspec/specs/apart/spec.md");
  EXPECT_EQ(a.line_number, 1u);
  EXPECT_TRUE(a.context_before.empty());
  EXPECT_EQ(a.context_after, (std::vector<std::string>{"user here", "and logs there"}));
  EXPECT_NE(a.line_content.find("<mark>user</mark>"), std::string::npos);

  // A long text is cut, the cut shown as "...".
  std::string long_text = "# Long\n";
  for (int i = 0; i < 100; ++i) long_text += "filler" + std::to_string(i) + " ";
  long_text += "needle";
  for (int i = 0; i < 100; ++i) long_text += " after" + std::to_string(i);
  project.write("openspec/specs/long/spec.md", long_text);
  // Adds just this one file to the index, without a full sync.
  ASSERT_TRUE(manager.with_connection([&](Connection& c) {
    return SyncManager::sync_file(c, project.path(), project / "openspec/specs/long/spec.md", DocType::kSpec);
  }));
  auto needle = search("needle");
  ASSERT_TRUE(needle);
  ASSERT_EQ(needle->size(), 1u);
  const std::string& excerpt = (*needle)[0].line_content;
  EXPECT_TRUE(excerpt.starts_with("...")) << excerpt;
  EXPECT_TRUE(excerpt.ends_with("...")) << excerpt;
  EXPECT_NE(excerpt.find("<mark>needle</mark>"), std::string::npos);
}

TEST_F(IndexQuery, FuzzyScoresDecideAndTiesKeepTheQueryOrder) {
  // Dense: "open" and "file" many times, never as "open file" together, so
  // BM25 ranks it first but its fuzzy score is lower.
  std::string dense = "# Dense\n";
  for (int i = 0; i < 20; ++i) dense += "open\nfile\n";
  project.write("openspec/specs/dense/spec.md", dense);
  std::string filler;
  for (int i = 0; i < 60; ++i) filler += "word" + std::to_string(i) + " ";
  project.write("openspec/specs/exact-short/spec.md", "# Short\nopen file " + filler + "\n");
  project.write("openspec/specs/exact-long/spec.md", "# Long\nopen file " + filler + filler + filler + "\n");
  project.write("openspec/specs/titled/spec.md", "# Open File\n" + filler + " open and then file\n");
  ASSERT_TRUE(manager.with_connection([&](Connection& c) { return SyncManager::full_sync(c, project.path()); }));

  // The query's own order.
  auto bm25 = manager.with_connection([&](Connection& c) -> Result<std::vector<std::string>> {
    auto q = Statement::prepare(c,
                                "SELECT d.path FROM documents_fts JOIN documents d ON documents_fts.rowid = d.id "
                                "WHERE documents_fts MATCH 'open* file*' ORDER BY rank");
    std::vector<std::string> out;
    while (*q->step()) out.push_back(*q->column_text(0));
    return out;
  });
  ASSERT_TRUE(bm25);
  ASSERT_EQ(bm25->front(), "openspec/specs/dense/spec.md");
  auto position = [&](const std::string& path) {
    return std::find(bm25->begin(), bm25->end(), path) - bm25->begin();
  };
  // The later tie check needs exact-short ahead of exact-long in BM25. This assertion makes sure
  // that holds.
  ASSERT_LT(position("openspec/specs/exact-short/spec.md"), position("openspec/specs/exact-long/spec.md"));

  auto hits = search("open file");
  ASSERT_TRUE(hits);
  std::vector<std::string> order;
  for (const auto& h : *hits) order.push_back(h.path);
  // The title match counts twice and wins; the dense document falls behind
  // both exact runs; the two exact runs tie and keep BM25's order.
  EXPECT_EQ(order, (std::vector<std::string>{"openspec/specs/titled/spec.md", "openspec/specs/exact-short/spec.md",
                                             "openspec/specs/exact-long/spec.md", "openspec/specs/dense/spec.md"}));
  // The scores never rise down the list. Wherever two are equal, the earlier one also comes
  // earlier in BM25's order.
  EXPECT_EQ((*hits)[1].score, (*hits)[2].score);
  for (std::size_t i = 1; i < hits->size(); ++i) {
    EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
    if ((*hits)[i - 1].score == (*hits)[i].score) {
      EXPECT_LT(position((*hits)[i - 1].path), position((*hits)[i].path));
    }
  }

  // A title that matches only in its own case.
  auto cased = search("Open File");
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->front().path, "openspec/specs/titled/spec.md");
  // Strictly greater: with an upper-case pattern, the other documents' lower-case text scores
  // lower.
  EXPECT_GT(cased->front().score, (*cased)[1].score);
  // The limit applies before re-scoring.
  auto one = search("open file", std::nullopt, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().path, "openspec/specs/dense/spec.md");
}

TEST_F(IndexQuery, ATitleAloneCanMatch) {
  // The title of a file without a heading is its name; its content is empty.
  project.write("openspec/specs/quota/quota.md", "");
  project.write("openspec/specs/limits/spec.md", "# Quota rules\nfirst\nsecond\nthird\n");
  ASSERT_TRUE(manager.with_connection([&](Connection& c) { return SyncManager::full_sync(c, project.path()); }));
  auto hits = search("quota");
  ASSERT_TRUE(hits);
  auto paths = by_path(*hits);
  ASSERT_EQ(paths.size(), 2u);
  const auto& empty = paths.at("openspec/specs/quota/quota.md");
  EXPECT_EQ(empty.line_number, 1u);
  EXPECT_TRUE(empty.context_before.empty());
  EXPECT_TRUE(empty.context_after.empty());
  EXPECT_EQ(empty.line_content, "");
  // A heading is part of the content, so it is the chosen line.
  const auto& titled = paths.at("openspec/specs/limits/spec.md");
  EXPECT_EQ(titled.line_number, 1u);
  EXPECT_EQ(titled.context_after, (std::vector<std::string>{"first", "second"}));
}

TEST(IndexMapping, JoinsTheRootAndRenamesTheArchive) {
  std::vector<IndexSearchResult> hits(3);
  hits[0].path = "openspec/specs/auth/spec.md";
  hits[0].doc_type = "spec";
  hits[0].line_number = 4;
  hits[0].line_content = "a <mark>b</mark>";
  hits[0].context_before = {"x"};
  hits[1].path = "openspec/changes/archive/2024-01-01-x/proposal.md";
  hits[1].doc_type = "archive";
  hits[2].path = "openspec/project.md";
  hits[2].doc_type = "project";
  // The root "/p" is joined to each relative path, and file_name is the last path component. The
  // type "archive" becomes the category "archived"; other types keep their names. context_after
  // serializes as [] when empty.
  auto results = map_search_results("/p", hits);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(json::compact(to_json(results[0])),
            R"({"file_path":"/p/openspec/specs/auth/spec.md","file_name":"spec.md","category":"spec",)"
            R"("line_number":4,"line_content":"a <mark>b</mark>","context_before":["x"],"context_after":[]})");
  EXPECT_EQ(results[1].category, "archived");
  EXPECT_EQ(results[1].file_name, "proposal.md");
  EXPECT_EQ(results[2].category, "project");
}

}  // namespace
}  // namespace brevora::search
