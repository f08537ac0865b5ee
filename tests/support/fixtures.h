#pragma once

#include <string>

#include <gtest/gtest.h>

namespace brevora::testing {

// The real OpenSpec sample workspace (holds "openspec/"), read-only: the path
// in BREVORA_SAMPLE when set, else ../shared/fixtures/openspec-sample beside
// the checkout. A fresh clone has none.
std::string sample_project_source();

// "" when the sample is there, else the one line a test skips with.
std::string sample_missing();

// Copies the sample workspace into `dest` (which becomes the project folder)
// with write bits set, so tests can change the copy.
void copy_sample_project(const std::string& dest);

// Path of a built program of this tree (e.g. "src/brevora").
std::string built_program(const std::string& relative);

// The projects a test of real data runs on: the sample, and a small generated
// project that every checkout has.
enum class Project { kSample, kGenerated };

// What get_project_info counts in each.
struct ProjectCounts {
  int specs;
  int changes;
  int archived;
};
ProjectCounts counts_of(Project project);

// Fills `dest` with the project (the sample must be there).
void make_project(Project project, const std::string& dest);

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::Values(Project::kSample,
// Project::kGenerated), project_name): "Sample" or "Generated".
std::string project_name(const ::testing::TestParamInfo<Project>& info);

}  // namespace brevora::testing

// Skips the calling test, naming what is missing, when the sample is absent.
#define BREVORA_REQUIRE_SAMPLE()                                                                  \
  if (std::string brevora_missing_ = ::brevora::testing::sample_missing(); !brevora_missing_.empty()) \
  GTEST_SKIP() << brevora_missing_

// make_project in a test body, skipping the sample case when it is absent.
#define BREVORA_MAKE_PROJECT(project, dest)                                  \
  do {                                                                       \
    if ((project) == ::brevora::testing::Project::kSample) {                 \
      BREVORA_REQUIRE_SAMPLE();                                              \
    }                                                                        \
    ::brevora::testing::make_project((project), (dest));                     \
  } while (false)
