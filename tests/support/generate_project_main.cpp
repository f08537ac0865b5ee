// brevora_generate_project small|large DIR: writes a generated OpenSpec
// project into DIR (DIR/openspec/...), for benchmarks written as shell scripts.
#include <cstdio>
#include <exception>
#include <string_view>

#include "support/project_generator.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "small" && std::string_view(argv[1]) != "large")) {
    std::fprintf(stderr, "usage: brevora_generate_project small|large DIR\n");
    return 2;
  }
  auto shape = std::string_view(argv[1]) == "small" ? brevora::testing::small_shape() : brevora::testing::large_shape();
  try {
    brevora::testing::generate_project(argv[2], shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevora_generate_project: %s\n", e.what());
    return 1;
  }
  return 0;
}
