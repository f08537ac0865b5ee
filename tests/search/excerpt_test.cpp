// excerpt() beside FTS5's own snippet(): the same text for every row of a
// table of queries, on the sample and on a generated large project, and a
// query of 10,000 characters that ends within the statement budget.
#include "search/excerpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "search/connection.h"
#include "search/search.h"
#include "search/sync.h"
#include "support/fixtures.h"
#include "support/project_generator.h"
#include "support/temp_dir.h"

namespace brevora::search {
namespace {

using brevora::testing::TempDir;

// Texts at the edges of the window rules, added to each project: a match as
// the first and as the last token, a sentence that starts inside the window,
// texts shorter than the window, a title that matches alone, a phrase of two
// tokens, and text outside ASCII.
void add_edge_texts(const TempDir& project) {
  std::string filler;
  for (int i = 0; i < 60; ++i) filler += "plain" + std::to_string(i % 7) + " words here ";
  project.write("openspec/specs/edge-start/spec.md", "zebra " + filler + "zebra once more at the middle " + filler);
  project.write("openspec/specs/edge-end/spec.md", filler + "and at the very end quagga");
  project.write("openspec/specs/edge-both/spec.md", "quagga " + filler + filler + "quagga");
  project.write("openspec/specs/edge-sentence/spec.md",
                filler + "A first line ends here. Kiwi starts the next sentence: kiwi and kiwi again.\n" + filler +
                    "\nHeading: kiwi\n\n  kiwi.kiwi:kiwi " + filler);
  project.write("openspec/specs/edge-short/spec.md", "# Mango\nA mango, two mangoes.");
  project.write("openspec/specs/edge-shorter/spec.md", "mango");
  project.write("openspec/specs/edge-title/yonderland.md", "No heading here, only " + filler);
  project.write("openspec/specs/edge-snake/spec.md",
                filler + "snake_case and snake case and snake cases, snake_snake_case " + filler);
  project.write("openspec/specs/edge-unicode/spec.md",
                "# Überprüfung\nDie Straße ist naïve, café crème. 日本語のテキスト und STRASSE. " + filler +
                    " Ärger über Öl: straße café\n" + filler + " ΣΟΦΟΣ σοφος café");
}

// The rows of the index statement for `query` with both functions, each
// given `arguments`: (path, snippet(), excerpt()) for every row.
struct Pair {
  std::string path;
  std::string snippet;
  std::string excerpt;
};
// The match expression with every word of `query` as a phrase of its own,
// repeats included (the search itself drops them), so that both functions
// meet identical phrases.
std::string every_term(const std::string& query) {
  std::istringstream words(query);
  std::string expression;
  for (std::string word; words >> word;) {
    if (!expression.empty()) expression += ' ';
    expression += fts_term_builder(word);
  }
  return expression;
}

Result<std::vector<Pair>> both_functions(Connection& conn, const std::string& query, const std::string& arguments) {
  std::string sql = "SELECT d.path, snippet(documents_fts, " + arguments + "), excerpt(documents_fts, " + arguments +
                    ") FROM documents_fts JOIN documents d ON documents_fts.rowid = d.id "
                    "WHERE documents_fts MATCH ?1 ORDER BY rank LIMIT 100";
  auto statement = Statement::prepare(conn, sql);
  if (!statement) return Err(statement.error());
  if (auto b = statement->bind_text(1, every_term(query)); !b) return Err(b.error());
  std::vector<Pair> rows;
  while (true) {
    auto more = statement->step();
    if (!more) return Err(more.error());
    if (!*more) return rows;
    rows.push_back({*statement->column_text(0), statement->column_text(1).value_or("(null)"),
                    statement->column_text(2).value_or("(null)")});
  }
}

enum class Corpus { kSample, kLargeGenerated };

class ExcerptOn : public ::testing::TestWithParam<Corpus> {
 protected:
  static void TearDownTestSuite() {
    for (auto& held : held_) {
      held.manager.reset();
      held.project.reset();
    }
  }
  struct Held {
    std::unique_ptr<TempDir> project;
    std::unique_ptr<DatabaseManager> manager;
  };
  // The indexed corpus, made once for the suite; null after a failure
  // (reported).
  static DatabaseManager* indexed(Corpus corpus) {
    Held& held = held_[static_cast<int>(corpus)];
    if (held.manager) return held.manager.get();
    held.project = std::make_unique<TempDir>();
    if (corpus == Corpus::kSample) {
      brevora::testing::copy_sample_project(held.project->path());
    } else {
      brevora::testing::generate_project(held.project->path(), brevora::testing::large_shape());
    }
    add_edge_texts(*held.project);
    // snippet() takes seconds on some of these statements: a busy machine
    // must not stop it.
    held.manager = std::make_unique<DatabaseManager>(std::chrono::minutes(10));
    if (!held.manager->init(held.project->path())) return nullptr;
    auto synced = held.manager->with_connection(
        [&](Connection& c) { return SyncManager::full_sync(c, held.project->path()); });
    if (!synced) {
      ADD_FAILURE() << synced.error();
      return nullptr;
    }
    return held.manager.get();
  }
  static inline Held held_[2];
};

TEST_P(ExcerptOn, EveryRowHasSnippetsText) {
  if (GetParam() == Corpus::kSample) {
    BREVORA_REQUIRE_SAMPLE();
  }
  DatabaseManager* manager = indexed(GetParam());
  ASSERT_NE(manager, nullptr);
  struct Query {
    const char* text;
    bool everywhere;  // has rows in both corpora
    bool every_argument_set;
  };
  const Query queries[] = {
      // one word, prefixes
      {"archive", true, true},
      {"scenario", true, false},
      {"a", true, true},
      {"re", true, false},
      // sentences of common words
      {"the system shall", true, false},
      {"THEN the", true, false},
      {"a b c d e", true, false},
      {"the system shall update the index", false, false},
      {"when the user changes the session the system shall update it", false, false},
      {"the account shall be selected by the load balancer when the request arrives", false, false},
      // repeated words, overlapping prefixes of one word
      {"archive archive", true, true},
      {"the system the system shall", true, false},
      {"a a a", true, false},
      {"arch archive", true, true},
      {"arch archive archived", false, false},
      // the title alone, a column of the query syntax
      {"yonder", true, true},
      {"title:archive", true, true},
      {"title:archive scenario", false, true},
      // the first and the last token, sentence starts, short texts
      {"zebra", true, true},
      {"quagga", true, true},
      {"kiwi", true, true},
      {"kiwi plain", true, true},
      {"mango", true, true},
      {"mango two", true, true},
      // phrases of two tokens, text outside ASCII
      {"snake_case", true, true},
      {"snake_c", true, true},
      {"straße", true, true},
      {"café", true, true},
      {"日本語", true, true},
      {"naïve", true, true},
      {"über", true, true},
      {"σοφος", true, true},
  };
  // The search's own arguments, then others: every column, short and long
  // windows, marks of several bytes and no ellipsis.
  const char* argument_sets[] = {"1, '<mark>', '</mark>', '...', 32", "-1, '[', ']', '…', 10",
                                 "1, '«', '»', '', 5", "0, '<b>', '</b>', ' ~ ', 64"};
  std::size_t rows = 0;
  for (const char* arguments : argument_sets) {
    const bool own = arguments == argument_sets[0];
    for (const Query& query : queries) {
      if (!own && !query.every_argument_set) continue;
      auto pairs = manager->with_connection([&](Connection& c) { return both_functions(c, query.text, arguments); });
      ASSERT_TRUE(pairs) << query.text << ": " << pairs.error();
      if (own && query.everywhere) {
        EXPECT_FALSE(pairs->empty()) << query.text;
      }
      for (const Pair& p : *pairs) {
        EXPECT_EQ(p.excerpt, p.snippet) << "query \"" << query.text << "\", " << arguments << ", " << p.path;
      }
      rows += pairs->size();
    }
  }
  EXPECT_GT(rows, 1000u);
}

// The query of 10,000 characters: its rows or the over-time error, never a
// statement that runs on past its budget inside FTS5.
TEST_P(ExcerptOn, AQueryOfTenThousandCharactersOfOneRepeatedWordFindsWhatTheWordFinds) {
  if (GetParam() == Corpus::kSample) {
    BREVORA_REQUIRE_SAMPLE();
  }
  ASSERT_NE(indexed(GetParam()), nullptr);
  // The index as the search command has it, with the statement budget.
  DatabaseManager manager;
  ASSERT_TRUE(manager.init(held_[static_cast<int>(GetParam())].project->path()));
  std::string query;
  for (int i = 0; i < 1250; ++i) query += "archive ";
  auto hits = manager.with_connection([&](Connection& c) -> Result<std::vector<IndexSearchResult>> {
    return search_documents(c, query, std::nullopt, 100);
  });
  ASSERT_TRUE(hits) << hits.error();
  auto once = manager.with_connection([&](Connection& c) -> Result<std::vector<IndexSearchResult>> {
    return search_documents(c, "archive", std::nullopt, 100);
  });
  ASSERT_TRUE(once) << once.error();
  // The same rows with the same excerpts; their order follows the fuzzy
  // score, which reads the query as typed.
  auto rows_of = [](const std::vector<IndexSearchResult>& found) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const IndexSearchResult& hit : found) rows.emplace_back(hit.path, hit.line_content);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(rows_of(*hits), rows_of(*once));
}

INSTANTIATE_TEST_SUITE_P(Corpora, ExcerptOn, ::testing::Values(Corpus::kSample, Corpus::kLargeGenerated),
                         [](const ::testing::TestParamInfo<Corpus>& info) {
                           return std::string(info.param == Corpus::kSample ? "Sample" : "LargeGenerated");
                         });

}  // namespace
}  // namespace brevora::search
