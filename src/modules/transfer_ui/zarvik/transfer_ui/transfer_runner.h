// What the transfer modules and programs share around the library: the
// registry of running transfers (so one call cancels them all), the progress
// window when a QApplication exists (headless otherwise), and the run itself.
#pragma once

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "zarvik/transfer/transfer.h"

namespace zarvik::transfer_ui {

enum class Kind { kSend, kReceive };

struct RunRequest {
  Kind kind = Kind::kSend;
  std::string arguments;                  // "-c …", "-l …" or "-p …"
  std::string folder;                     // receive: the target folder
  std::vector<transfer::SendItem> items;  // send: what to send
  std::string title;                      // the progress window's title
  std::chrono::milliseconds patience{60000};
};

// Runs one whole transfer on the calling thread (never the GUI thread) and
// returns its outcome.  Never throws.  Shows a progress window with a Cancel
// button while a QApplication exists; the worker only queues calls to the GUI
// thread, so a busy GUI thread never blocks it.
transfer::Outcome RunTransfer(const RunRequest& request);

// Cancels every transfer RunTransfer is running in this process; each returns
// promptly.
void CancelAll();
// Cancels the transfers RunTransfer runs on that thread alone (a session's
// own); false when none runs there (yet).
bool CancelOn(pthread_t thread);

// True when a QApplication (widgets) exists in this process.
bool HaveWidgets();

// Lets the user choose files (QFileDialog) on the GUI thread; empty without
// widgets or when nothing was chosen.
std::vector<std::string> ChooseFiles();
// Lets the user choose a folder, starting at `fallback`; `fallback` without
// widgets, empty when the user cancels.
std::string ChooseFolder(const std::string& fallback);

// One file's line in the progress window's list: "\u2713 NAME (SIZE)" when
// saved, "\u2717 NAME: REASON" when not; control characters in the name
// (it comes from the peer) shown as \xNN.
std::string ReportLine(const transfer::FileReport& report);

// The result as the progress window shows it at the end, for people: what
// went where (or that there was nothing to move), each problem with its
// reason (the first 20, then how many more), and why the transfer failed.
std::string ResultText(Kind kind, const transfer::Outcome& outcome, const std::string& folder);

// One line for logs and stderr: "sent files=N bytes=M [resumed=R]
// [refused=K] [problem="NAME: REASON"]... [more_problems=P]", or "failed …
// error=WHY"; the first 10 problems are named.
std::string Describe(Kind kind, const transfer::Outcome& outcome);

}  // namespace zarvik::transfer_ui
