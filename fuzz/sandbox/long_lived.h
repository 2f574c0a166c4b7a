// For targets whose servers live across runs and keep what each request leaves (records,
// tables, caches): libFuzzer's leak check after a run that allocated more than it freed would
// then scan the whole heap after nearly every run, which took over half the time. Call after
// EnterScratch in LLVMFuzzerInitialize; a -detect_leaks given on the command line still wins.
#pragma once

#include <string>
#include <vector>

namespace velmora_fuzz {

inline void NoLeakCheckPerRun(int* argc, char*** argv) {
  if (argc == nullptr || argv == nullptr || *argc < 1) return;
  static std::vector<char*> pointers;
  static std::string flag = "-detect_leaks=0";
  pointers.assign(*argv, *argv + *argc);
  // Right after the program name, so that the flags given later override it.
  pointers.insert(pointers.begin() + 1, flag.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(pointers.size()) - 1;
  *argv = pointers.data();
}

}  // namespace velmora_fuzz
