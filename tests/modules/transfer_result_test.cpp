// What the progress window says when a transfer ends: what went where, what
// did not, and why.
#include <gtest/gtest.h>

#include "zarvik/transfer_ui/transfer_runner.h"

namespace zarvik::transfer_ui {
namespace {

TEST(TransferResult, SaysWhatWentWhereAndWhatDidNot) {
  auto outcome = [](bool ok, uint32_t files, uint64_t bytes, uint32_t failed, uint32_t refused,
                    bool cancelled, const char* error) {
    transfer::Outcome o;
    o.ok = ok;
    o.files = files;
    o.bytes = bytes;
    o.failed = failed;
    o.refused = refused;
    o.cancelled = cancelled;
    o.error = error;
    return o;
  };
  const struct {
    Kind kind;
    transfer::Outcome outcome;
    const char* text;
  } cases[] = {
      {Kind::kReceive, outcome(true, 3, 2048, 0, 0, false, ""),
       "3 files received into /data/Downloaded Files (2.0 KB)."},
      {Kind::kSend, outcome(true, 1, 10, 0, 0, false, ""), "1 file sent (10 B)."},
      {Kind::kReceive, outcome(true, 2, 100, 1, 2, false, ""),
       "2 files received into /data/Downloaded Files (100 B).\n1 did not complete.\n2 refused: "
       "names that may not be written here."},
      {Kind::kSend, outcome(false, 0, 0, 0, 0, false, "the host stopped answering"),
       "0 files sent (0 B).\nFailed: the host stopped answering"},
      {Kind::kReceive, outcome(false, 1, 5, 1, 0, true, "cancelled"),
       "1 file received into /data/Downloaded Files (5 B).\n1 did not complete.\nThe transfer was "
       "cancelled."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResultText(c.kind, c.outcome, "/data/Downloaded Files"), c.text) << c.text;
}

}  // namespace
}  // namespace zarvik::transfer_ui
