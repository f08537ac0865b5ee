#pragma once

#include "support/project_generator.h"

namespace brevora::bench {

// With BREVORA_BENCH_SMOKE=1 (the test stage that sees every benchmark load
// and run) a benchmark runs its smallest case once, on the small generated
// project, and leaves out its peers' corpora; its figures then mean nothing.
// Failing to run still ends it with a non-zero status.
bool smoke();

// `count` repetitions, or one in a smoke run.
int repeat(int count);

// The generated project a benchmark measures: the large shape, or the small
// one in a smoke run.
testing::ProjectShape project_shape();

}  // namespace brevora::bench
