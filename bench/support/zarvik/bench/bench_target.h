// The verdict line every benchmark program prints per goal:
//   target <name>: <measured> <unit> (goal <op> <value>) met|missed
#pragma once

#include <string>

namespace zarvik::bench {

enum class Goal { AtLeast, AtMost };

// Prints the line and returns whether the goal was met.
bool ReportTarget(const std::string& name, double measured, const std::string& unit, Goal goal,
                  double value);

}  // namespace zarvik::bench
