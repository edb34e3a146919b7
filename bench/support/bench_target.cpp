/*
 * Compares one benchmark figure with its goal and prints the verdict.
 */
#include "zarvik/bench/bench_target.h"

#include <cstdio>

namespace zarvik::bench {

bool ReportTarget(const std::string& name, double measured, const std::string& unit, Goal goal,
                  double value) {
  // Equality meets either goal; NaN, which the session benchmark passes for a failed case,
  // compares false and counts as missed.
  bool met = goal == Goal::AtLeast ? measured >= value : measured <= value;
  std::printf("target %s: %.3g %s (goal %s %.3g) %s\n", name.c_str(), measured, unit.c_str(),
              goal == Goal::AtLeast ? ">=" : "<=", value, met ? "met" : "missed");
  std::fflush(stdout);
  return met;
}

}  // namespace zarvik::bench
