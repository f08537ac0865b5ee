/*
 * Smoke mode is on only when BREVORA_BENCH_SMOKE is exactly "1"; it cuts repetitions to one and
 * picks the small project shape.
 */
#include "support/smoke.h"

#include <cstdlib>
#include <cstring>

namespace brevora::bench {

bool smoke() {
  const char* value = std::getenv("BREVORA_BENCH_SMOKE");
  return value && std::strcmp(value, "1") == 0;
}

int repeat(int count) { return smoke() ? 1 : count; }

testing::ProjectShape project_shape() { return smoke() ? testing::small_shape() : testing::large_shape(); }

}  // namespace brevora::bench
