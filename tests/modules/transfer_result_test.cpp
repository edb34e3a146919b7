// What the progress window says when a transfer ends: what went where, what
// did not, and why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "zarvik/session/language.h"
#include "zarvik/transfer_ui/transfer_runner.h"

namespace zarvik::transfer_ui {
namespace {

// Compares the wording made from finished transfers with exact expected strings, using hand-filled
// outcomes and file reports, so no link is opened and nothing is written to disk. ResultText gives
// the closing message, ReportLine the line for one file and Describe the log line. Refused and
// WithProblems build the failing reports and add up their counters, so the later cases start from
// counts that agree with their lists. The last test switches the process's language through the
// environment and puts it back before it checks the text.
TEST(TransferResult, SaysWhatWentWhereAndWhatDidNot) {
  // failed and refused are neighbours of the same type, so swapping them compiles: 1, 2 here must
  // read "1 did not complete, 2 refused".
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
  // The "Failed:" line depends on ok, not on the counts: the third case has 1 failed and 2 refused
  // but ok is true, so no such line follows. A cancelled outcome gets its own sentence in place of
  // "Failed: cancelled".
  const struct {
    Kind kind;
    transfer::Outcome outcome;
    const char* text;
  } cases[] = {
      {Kind::kReceive, outcome(true, 3, 2048, 0, 0, false, ""),
       "3 files received into /data/Downloaded Files (2.0 KB)."},
      {Kind::kSend, outcome(true, 1, 10, 0, 0, false, ""), "1 file sent (10 B)."},
      {Kind::kReceive, outcome(true, 2, 100, 1, 2, false, ""),
       "2 files received into /data/Downloaded Files (100 B).\n1 did not complete, 2 refused."},
      {Kind::kSend, outcome(false, 0, 0, 0, 0, false, "the host stopped answering"),
       "0 files sent (0 B).\nFailed: the host stopped answering"},
      {Kind::kReceive, outcome(false, 1, 5, 1, 0, true, "cancelled"),
       "1 file received into /data/Downloaded Files (5 B).\n1 did not complete.\nThe transfer was "
       "cancelled."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResultText(c.kind, c.outcome, "/data/Downloaded Files"), c.text) << c.text;
}

transfer::FileReport Refused(const std::string& name,
                             const std::string& why = "'.' or '..' in name") {
  return {name, false, 5, "refused: the name may not be written here (" + why + ")"};
}

// An unfinished receive: what came, each file that did not with its reason,
// and why the whole failed.
transfer::Outcome WithProblems(std::vector<transfer::FileReport> problems) {
  transfer::Outcome o;
  o.files = 1;
  o.bytes = 11;
  // Only a reason that starts with "refused" counts as refused; anything else counts as failed.
  // Refused("../evil.txt") with the damaged file gives one of each.
  for (auto& p : problems) ++(p.reason.rfind("refused", 0) == 0 ? o.refused : o.failed);
  o.problems = std::move(problems);
  // Counts o.problems, because the parameter was moved from on the line above.
  o.error = std::to_string(o.problems.size()) + " of the files could not be saved";
  return o;
}

TEST(TransferResult, SaysWhenThereWasNothingAndNamesEachProblem) {
  transfer::Outcome empty;
  // ok has to be true for the "no files" sentences: with ok false, the test above expects "0 files
  // sent (0 B)." and the reason.
  empty.ok = true;
  transfer::Outcome folders = empty;
  folders.folders = 2;
  const transfer::FileReport damaged{
      "damaged.txt", false, 39, "damaged on the way: what arrived did not match what was sent"};
  std::vector<transfer::FileReport> many;
  std::string listed;
  for (int i = 0; i < 25; ++i) {
    many.push_back(Refused("../f" + std::to_string(i)));
    // Only the first 20 of the 25 names are expected in the text; the other 5 appear as "and 5
    // more.", while the refused count stays 25.
    if (i < 20) listed += "\n\u2717 ../f" + std::to_string(i) + ": " + many.back().reason;
  }
  const struct {
    const char* what;
    Kind kind;
    transfer::Outcome outcome;
    std::string text;
  } cases[] = {
      {"nothing received", Kind::kReceive, empty, "The host had no files to send."},
      {"nothing sent", Kind::kSend, empty, "There were no files to send."},
      {"folders only", Kind::kReceive, folders,
       "Only folders received: 2 folders in /data/Downloaded Files."},
      {"problems with reasons", Kind::kReceive, WithProblems({Refused("../evil.txt"), damaged}),
       "1 file received into /data/Downloaded Files (11 B).\n1 did not complete, 1 refused:\n"
       "\u2717 ../evil.txt: refused: the name may not be written here ('.' or '..' in name)\n"
       "\u2717 damaged.txt: damaged on the way: what arrived did not match what was sent\n"
       "Failed: 2 of the files could not be saved"},
      {"a name that would pass for two lines", Kind::kReceive,
       WithProblems({Refused("a\nb.txt", "control character in name")}),
       "1 file received into /data/Downloaded Files (11 B).\n1 refused:\n"
       "\u2717 a\\x0Ab.txt: refused: the name may not be written here (control character in "
       "name)\n"
       "Failed: 1 of the files could not be saved"},
      {"the first twenty, then how many more", Kind::kReceive, WithProblems(many),
       "1 file received into /data/Downloaded Files (11 B).\n25 refused:" + listed +
           "\nand 5 more.\nFailed: 25 of the files could not be saved"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResultText(c.kind, c.outcome, "/data/Downloaded Files"), c.text) << c.what;
}

// The window's line for each finished file tells saved from not at a glance.
TEST(TransferResult, ReportLineMarksSavedAndNotSaved) {
  // Sizes step by 1024, so 2048 bytes read as 2.0 KB.
  EXPECT_EQ(ReportLine({"tree/report (1).txt", true, 2048, ""}),
            "\u2713 tree/report (1).txt (2.0 KB)");
  EXPECT_EQ(ReportLine({"n.txt", false, 3, "the receiver could not save it"}),
            "\u2717 n.txt: the receiver could not save it");
}

// The programs' log line names the problems, quoted and capped.
TEST(TransferResult, DescribeNamesTheProblems) {
  // The name holds quotes and a backslash, which must come out as \x22 and \x5C so that the quoted
  // value ends only at its real closing quote.
  auto two = WithProblems({Refused("say \"hi\"\\x"), {"d.bin", false, 1, "damaged on the way"}});
  EXPECT_EQ(Describe(Kind::kReceive, two),
            "failed files=1 bytes=11 refused=1 problem=\"say \\x22hi\\x22\\x5Cx: refused: the name "
            "may not be written here ('.' or '..' in name)\" problem=\"d.bin: damaged on the way\" "
            "error=2 of the files could not be saved");
  std::vector<transfer::FileReport> many(13, transfer::FileReport{"f", false, 0, "no"});
  const std::string line = Describe(Kind::kSend, WithProblems(many));
  size_t named = 0;
  // The leading space and the "=" keep " more_problems=" from being counted as a named problem.
  for (size_t at = line.find(" problem="); at != std::string::npos;
       at = line.find(" problem=", at + 1))
    ++named;
  EXPECT_EQ(named, 10u) << line;
  // 13 problems less the 10 named leave 3; the space after the digit rules out a longer number.
  EXPECT_NE(line.find(" more_problems=3 "), std::string::npos) << line;
}

// Under a Korean locale each sentence is Korean as a whole, and a folder
// whose name looks like a placeholder is shown as it is.
TEST(TransferResult, SaysItInKoreanUnderAKoreanLocale) {
  transfer::Outcome o;
  o.ok = false;
  o.files = 2;
  o.bytes = 100;
  o.failed = 1;
  o.error = "the host stopped answering";
  // The variable is set before RereadUiLanguage, whose result confirms the switch before any text
  // is built.
  setenv("LANGUAGE", "ko_KR.UTF-8", 1);
  ASSERT_EQ(RereadUiLanguage(), UiLanguage::kKorean);
  const std::string text = ResultText(Kind::kReceive, o, "/data/%2 %3");
  unsetenv("LANGUAGE");
  RereadUiLanguage();
  // The folder's own "%2 %3" must survive the filling in of the sentence, and the error text
  // passes through in English.
  EXPECT_EQ(text,
            "파일 2개를 /data/%2 %3에 받았습니다(100 B).\n1개 완료되지 않음.\n"
            "실패: the host stopped answering");
  EXPECT_TRUE(UntranslatedSoFar().empty());
}

}  // namespace
}  // namespace zarvik::transfer_ui
