// A/B timing of the project's path against its floor in one process: the two run in turn for a
// number of rounds, each round long enough to outlast timer noise, and the ratio reported is
// the median of the per-round ratios, so a neighbour's burst of load hits both sides alike.
// Beside the wall time it keeps the calling thread's CPU time, which a loaded machine's waits
// for a core or the disk leave out (the figure for work done on the calling thread).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora_bench {

struct PairedResult {
  double project_ns = 0;  // median time of one project call
  double floor_ns = 0;    // median time of one floor call
  double ratio = 0;       // median of the per-round project/floor ratios
  // The same in the calling thread's CPU time.
  double project_cpu_ns = 0;
  double floor_cpu_ns = 0;
  double cpu_ratio = 0;
};

namespace paired_internal {

inline double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct Spent {
  double wall_ns = 0;
  double cpu_ns = 0;
};

template <typename Body>
Spent TimeCallsBoth(Body& body, int64_t calls) {
  const double cpu = ThreadCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < calls; ++i) body();
  const double wall =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return {wall, ThreadCpuNs() - cpu};
}

template <typename Body>
double TimeCalls(Body& body, int64_t calls) {
  return TimeCallsBoth(body, calls).wall_ns;
}

// Calls of `body` that take about `seconds`.
template <typename Body>
int64_t Calibrate(Body& body, double seconds) {
  int64_t calls = 1;
  for (;;) {
    const double ns = TimeCalls(body, calls);
    if (ns >= seconds * 1e9 / 8 || calls >= (int64_t{1} << 40)) {
      return std::max<int64_t>(1,
                               static_cast<int64_t>(calls * (seconds * 1e9 / std::max(ns, 1.0))));
    }
    calls *= 4;
  }
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace paired_internal

// Runs `project` and `floor` alternately for `rounds` rounds of about `round_seconds` each.
template <typename Project, typename Floor>
PairedResult RunPaired(Project&& project, Floor&& floor, int rounds = 5,
                       double round_seconds = 0.25) {
  using namespace paired_internal;
  const int64_t project_calls = Calibrate(project, round_seconds);
  const int64_t floor_calls = Calibrate(floor, round_seconds);
  std::vector<double> project_ns, floor_ns, ratios, project_cpu, floor_cpu, cpu_ratios;
  for (int r = 0; r < rounds; ++r) {
    // The side that goes first alternates as well.
    Spent a, b;
    if (r % 2 == 0) {
      a = TimeCallsBoth(project, project_calls);
      b = TimeCallsBoth(floor, floor_calls);
    } else {
      b = TimeCallsBoth(floor, floor_calls);
      a = TimeCallsBoth(project, project_calls);
    }
    const auto pc = static_cast<double>(project_calls), fc = static_cast<double>(floor_calls);
    project_ns.push_back(a.wall_ns / pc);
    floor_ns.push_back(b.wall_ns / fc);
    ratios.push_back(project_ns.back() / floor_ns.back());
    project_cpu.push_back(a.cpu_ns / pc);
    floor_cpu.push_back(b.cpu_ns / fc);
    cpu_ratios.push_back(floor_cpu.back() > 0 ? project_cpu.back() / floor_cpu.back() : 0);
  }
  return {Median(project_ns),  Median(floor_ns),  Median(ratios),
          Median(project_cpu), Median(floor_cpu), Median(cpu_ratios)};
}

// One line of the closing table: the path, both times, the ratio and whether it meets `goal`
// (a ceiling on project/floor).
inline bool PrintRatio(const std::string& path, const PairedResult& r, double goal) {
  const bool met = r.ratio <= goal;
  std::printf("%-40s project %11.1f ns  floor %11.1f ns  ratio %5.2f  goal <= %.2f  %s\n",
              path.c_str(), r.project_ns, r.floor_ns, r.ratio, goal, met ? "met" : "NOT MET");
  return met;
}

// The same line in the calling thread's CPU time, for work that runs on that thread.
inline bool PrintCpuRatio(const std::string& path, const PairedResult& r, double goal) {
  const bool met = r.cpu_ratio <= goal;
  std::printf("%-40s project %11.1f ns  floor %11.1f ns  ratio %5.2f  goal <= %.2f  %s (cpu)\n",
              path.c_str(), r.project_cpu_ns, r.floor_cpu_ns, r.cpu_ratio, goal,
              met ? "met" : "NOT MET");
  return met;
}

}  // namespace velmora_bench
