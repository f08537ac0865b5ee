// The program as the release build runs it, with what the window stage, the
// end-to-end tests and the benchmarks fix through the environment (kept
// there, so a restart keeps it):
//   BREVORA_TEST_PAGE=FILE              both doors serve FILE for every page,
//                                       and the window door the files beside it
//                                       (ProgramOptions::test_page);
//   BREVORA_TEST_FAIL_CONFIGURATION=1   the start-up configuration fails, so
//                                       the program ends with 101.

#include <cstdlib>

#include "program.h"

namespace {

brevora::Result<brevora::shell::AppConfiguration> failing_configuration() {
  return brevora::Err("failure forced by BREVORA_TEST_FAIL_CONFIGURATION");
}

}  // namespace

int main(int argc, char** argv) {
  brevora::ProgramOptions options;
  if (const char* page = std::getenv("BREVORA_TEST_PAGE")) options.test_page = page;
  if (const char* fail = std::getenv("BREVORA_TEST_FAIL_CONFIGURATION"); fail && *fail)
    options.build_configuration = failing_configuration;
  brevora::end_process(brevora::run_program(argc, argv, options));
}
