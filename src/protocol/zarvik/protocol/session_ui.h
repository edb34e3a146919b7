// What a session shows and asks through the windows of the viewer.  The
// session runs its connection sequence and its reader loops on threads of
// its own; an implementation forwards every call to the thread that owns the
// windows and, where an answer is needed, waits for it.  The window layer
// implements this with real windows; HeadlessSessionUi answers from a script.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarvik/establishment/establishment_context.h"
#include "zarvik/framebuffer/framebuffer.h"
#include "zarvik/platform/messages.h"

namespace zarvik::protocol {

// A print queue as the system lists it: its name and its description (on
// CUPS the queue's printer-info).
struct PrinterQueue {
  std::string name;
  std::string description;
};

// Whether one of the queues is the printer called wanted.  A CUPS queue name
// cannot hold spaces, so a queue also counts when its name is wanted with
// every space written as '_', or when its description is wanted.
bool PrinterQueueListed(const std::vector<PrinterQueue>& queues, const std::string& wanted);

class SessionUi : public establishment::EstablishmentUi {
 public:
  // The frame window and the view window.  Posted and sent window messages
  // carry the numbers the windows answer to (WM_CLOSE, WM_COMMAND, 1027 ...).
  // Null until BuildWindows has run; messages for a missing window are dropped.
  virtual platform::MessageTarget* FrameWindow() = 0;
  virtual platform::MessageTarget* ViewWindow() = 0;

  // Creates the frame and view windows of the session.
  virtual void BuildWindows() = 0;
  // Destroys the windows (the session is going away).
  virtual void DestroyWindows() = 0;

  // The password dialog: the text entered, or nothing when it was cancelled.
  virtual std::optional<std::string> AskPassword() = 0;

  // The frame window's text.
  virtual void SetTitle(const std::string& title) = 0;
  // Sizes the frame to the desktop, centred on the screen when asked.
  virtual void FitFrameToDesktop(bool centre) = 0;
  virtual void LayoutViewArea() = 0;
  // A framebuffer area changed and needs repainting.
  virtual void InvalidateRemoteRect(const fb::Rect& area) = 0;

  // What the host's notices show (any thread).  The bell sounds and, when the
  // options ask for it, restores a minimised window.
  virtual void Bell() = 0;
  // The remote cursor image changed (the session state holds it).
  virtual void RemoteCursorChanged() = 0;
  // The number of remote monitors changed (the session state holds it).
  virtual void MonitorsChanged() = 0;
  // Whether a printer of this name is installed.
  virtual bool PrinterInstalled(const std::string& name) = 0;
};

// A session UI without windows, for tests, the host simulator's checks and
// headless runs.  Passwords are answered from a queue (an empty queue cancels);
// everything shown is remembered.
class HeadlessSessionUi : public SessionUi {
 public:
  // frame and view may be null: messages for them are dropped.
  HeadlessSessionUi(platform::MessageTarget* frame = nullptr,
                    platform::MessageTarget* view = nullptr)
      : frame_(frame), view_(view) {}

  void AnswerPassword(std::optional<std::string> answer);

  platform::MessageTarget* FrameWindow() override;
  platform::MessageTarget* ViewWindow() override;
  void BuildWindows() override;
  void DestroyWindows() override;
  std::optional<std::string> AskPassword() override;
  void SetTitle(const std::string& title) override;
  void FitFrameToDesktop(bool centre) override;
  void LayoutViewArea() override {}
  void InvalidateRemoteRect(const fb::Rect& area) override;
  void SetProgress(int percent) override;
  void SetStatus(const std::string&) override {}
  bool ShowConnectFailDialog() override { return false; }
  void Bell() override;
  void RemoteCursorChanged() override;
  void MonitorsChanged() override;
  // Answered from SetPrinters (none by default).
  bool PrinterInstalled(const std::string& name) override;
  void SetPrinters(std::vector<std::string> names);

  // What was shown.
  std::string title() const;
  std::vector<int> progress() const;
  int passwordPrompts() const;
  int fits() const;
  bool windowsBuilt() const;
  uint64_t invalidations() const;
  int bells() const;
  int cursorChanges() const;
  int monitorChanges() const;

 private:
  mutable std::mutex mutex_;
  platform::MessageTarget* frame_;
  platform::MessageTarget* view_;
  bool built_ = false;
  std::deque<std::optional<std::string>> passwords_;
  int prompts_ = 0;
  std::string title_;
  std::vector<int> progress_;
  int fits_ = 0;
  uint64_t invalidations_ = 0;
  int bells_ = 0;
  int cursorChanges_ = 0;
  int monitorChanges_ = 0;
  std::vector<std::string> printers_;
};

}  // namespace zarvik::protocol
