// One X server of the tests' own for a whole test suite: starting one costs
// a good part of a second, and the suite's tests each start their programs
// on it afresh.
#pragma once

#include <memory>

#include "zarvik/testing/xvfb.h"

namespace zarvik::testing {

// `Base` is the suite's fixture base (::testing::Test, a parameterised one,
// or another fixture).
template <typename Base>
class WithSuiteDisplay : public Base {
 protected:
  static void SetUpTestSuite() { xvfb_ = std::make_unique<Xvfb>("1024x768x24"); }
  static void TearDownTestSuite() { xvfb_.reset(); }
  static inline std::unique_ptr<Xvfb> xvfb_;
};

}  // namespace zarvik::testing
