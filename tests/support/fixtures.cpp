/*
 * Resolves where the test projects come from and builds them in a test's folder. The real sample
 * is copied with shell commands, and the generated one is written by generate_project from
 * small_shape. counts_of reads the generated project's numbers from that same shape, so the two
 * cannot drift apart.
 */
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>

#include "support/project_generator.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::testing {

std::string sample_project_source() {
  const char* chosen = std::getenv("BREVORA_SAMPLE");
  // An empty BREVORA_SAMPLE counts as unset, so the path beside the checkout applies.
  if (chosen && *chosen) return chosen;
  return std::filesystem::path(fs::join(BREVORA_SOURCE_DIR, "../shared/fixtures/openspec-sample"))
      .lexically_normal()
      .string();
}

std::string sample_missing() {
  std::string source = sample_project_source();
  if (fs::is_dir(fs::join(source, "openspec"))) return "";
  return "needs the OpenSpec sample, missing at " + source + " (set BREVORA_SAMPLE to another copy)";
}

void copy_sample_project(const std::string& dest) {
  // The trailing "/." copies the folder's contents, hidden entries included, into dest rather than
  // nesting the folder itself.
  sh("mkdir -p '" + dest + "' && cp -R '" + sample_project_source() + "/.' '" + dest + "/' && chmod -R u+w '" + dest +
     "'");
}

std::string built_program(const std::string& relative) { return fs::join(BREVORA_BINARY_DIR, relative); }

ProjectCounts counts_of(Project project) {
  if (project == Project::kSample) return {36, 22, 83};
  ProjectShape shape = small_shape();
  return {shape.specs, shape.changes, shape.archived};
}

void make_project(Project project, const std::string& dest) {
  if (project == Project::kSample) {
    copy_sample_project(dest);
    return;
  }
  generate_project(dest, small_shape());
}

std::string project_name(const ::testing::TestParamInfo<Project>& info) {
  return info.param == Project::kSample ? "Sample" : "Generated";
}

}  // namespace brevora::testing
