// Records uncaught exceptions and fatal signals before the process ends: one line with the
// fault's name and reason goes to stderr and is appended to the crash record in the container's
// caches, where the next launch's reporting can find it. A process is not kept running after a
// fault, since its state is undefined; a broken pipe is recorded and otherwise ignored, as a
// write to a closed socket reports it as an error anyway.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>

class VLCrash {
 public:
  // Name and reason recorded for a fatal signal.
  static constexpr char kSignalExceptionName[] = "exceptionName";
  static constexpr char kSignalReason[] = "signal crash";
  // The signals handled, in the order their handlers are installed: abort, illegal
  // instruction, segmentation fault, floating-point exception, bus error, broken pipe,
  // interrupt. Named, since their numbers differ between systems (a bus error is 7 here).
  static constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE, SIGINT};

  static VLCrash& shared();

  // Installs the handlers, recording to caches/crash.log. Later calls change only the file.
  void listen();
  void listen(const std::filesystem::path& record_file);

  std::filesystem::path recordFile() const;

  VLCrash(const VLCrash&) = delete;
  VLCrash& operator=(const VLCrash&) = delete;

 private:
  VLCrash() = default;
};
