#include "support/fixtures.h"

#include "support/temp_dir.h"
#include "util/fs.h"

namespace brevora::testing {

std::string sample_project_source() {
  return fs::join(BREVORA_SOURCE_DIR, "../shared/fixtures/openspec-sample");
}

void copy_sample_project(const std::string& dest) {
  sh("mkdir -p '" + dest + "' && cp -R '" + sample_project_source() + "/.' '" + dest + "/' && chmod -R u+w '" + dest +
     "'");
}

std::string built_program(const std::string& relative) { return fs::join(BREVORA_BINARY_DIR, relative); }

}  // namespace brevora::testing
