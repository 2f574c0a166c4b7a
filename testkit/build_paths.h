// Where this build keeps the programs and files that the sandbox and the tests start or read.
// The values live in a source generated for each target that needs them (velmora_build_paths in
// cmake/velmora.cmake) rather than in compile definitions: a compile whose flags name the clone's
// folder misses ccache in every other clone.
#pragma once

namespace testkit::build_paths {

extern const char* const velmora_binary;  // the built velmora
extern const char* const sandbox_binary;  // the built velmora-sandbox
extern const char* const sandbox_seed;    // testkit/sandbox/seed.json
extern const char* const console_filter;  // scripts/console_filter
extern const char* const run_script;      // scripts/run

}  // namespace testkit::build_paths
