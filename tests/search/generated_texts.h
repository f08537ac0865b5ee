#pragma once

#include <string>
#include <vector>

#include "support/project_generator.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::search::testing {

// Every Markdown text of a generated project, plus short texts at the edges
// of lines, case and UTF-8 where the search's shortcuts must agree with the
// plain reading of a text.
inline std::vector<std::string> generated_texts() {
  brevora::testing::TempDir project;
  brevora::testing::generate_project(project.path(), brevora::testing::small_shape());
  std::vector<std::string> texts;
  std::vector<std::string> folders = {project / "openspec"};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    for (const fs::DirEntry& e : fs::list_dir(folder).value_or(fs::DirListing{})) {
      if (fs::is_dir(e.path)) {
        folders.push_back(e.path);
      } else if (auto text = fs::read_text(e.path); text && e.name.ends_with(".md")) {
        texts.push_back(*text);
      }
    }
  }
  const char* edges[] = {
      "",
      "\n",
      "\n\n",
      "one\ntwo\n\n",
      "one\r\ntwo\r\nthree\r",
      "\r\n\r\nscenario\r\n",
      "lone\rcr scenario\nnext",
      "Scenario at the start\nand the end: scenario",
      "İstanbul ISTANBUL istanbul\ni̇stanbul",
      "\u212Aelvin and kelvin and KELVIN",
      "ſtatus and status, STATUS",
      "camelCaseStatus statusBar xstatus Status",
      "ΣΟΦΟΣ σοφος final σοφοσ",
      "straße STRASSE Strasse",
      "—dash— “quoted status” ’tis",
      "日本語 status 日本",
      "bad \xff bytes status \xC3 here",
      "x\n\n\ny\n\nstatus\n\n",
      "archive archived unarchive ARCHIVE",
      "first line\n\u212Aelvin second\nkelvin third",  // lowers to "kelvin" a line earlier
      "no cab\nTAXİ here\ntaxi",                       // lowers to "taxi" and a dot
      "k e l v i n spaced, then \u212Aelvin",           // folds to a whole "kelvin"
      "s t a t u s spaced, then ſtatus",               // folds to a whole "status"
  };
  for (const char* edge : edges) texts.emplace_back(edge);
  return texts;
}

// Queries for those texts: common words in several cases, and ones whose
// case forms lie outside ASCII.
inline std::vector<std::string> generated_queries() {
  return {"scenario", "Scenario", "SCENARIO", "status", "Status", "archive", "requirement", "change",
          "the", "a", "s", "k", "kelvin", "istanbul", "i̇", "ſ", "σοφος", "ΣΟΦΟΣ", "straße", "日本",
          "status bar", " status", "user logs", "taxi"};
}

}  // namespace brevora::search::testing
