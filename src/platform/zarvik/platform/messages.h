// Window messages between threads, timers, message boxes and the entry
// thread's loop.  The windows of the viewer implement MessageTarget; core code
// posts the same message numbers a Windows program would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zarvik::platform {

// Message numbers, as Windows numbers them.
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
// WM_SYSCOMMAND's first parameter for the system menu's minimise and restore.
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_RESTORE = 0xF120;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Queues a message for the target's thread and returns at once.
  virtual bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // Delivers a message on the target's thread and waits for its result.
  virtual intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // WM_TIMER with wParam = id every `milliseconds` until killed.  Setting an
  // existing id restarts it.
  virtual bool SetTimer(uintptr_t id, unsigned milliseconds) = 0;
  virtual bool KillTimer(uintptr_t id) = 0;
};

// Message box buttons, icons and answers, as Windows numbers them.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_TOPMOST = 0x40000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows a modal box and returns the button chosen.  owner may be null.
  virtual int Show(MessageTarget* owner, const std::string& text, const std::string& caption,
                   unsigned flags) = 0;
};

// Shows nothing: writes the box to the log and answers with its default button.
class HeadlessMessageBoxes : public MessageBoxes {
 public:
  int Show(MessageTarget* owner, const std::string& text, const std::string& caption,
           unsigned flags) override;
};

// The process's message boxes; headless until a window system sets its own.
MessageBoxes& MessageBoxService();
// nullptr restores the headless boxes.  The service must outlive its use.
void SetMessageBoxService(MessageBoxes* service);

// The entry thread's message loop: the thread that owns the windows and ends
// the program when the quit message arrives.
class EntryLoop {
 public:
  virtual ~EntryLoop() = default;
  // Any thread: asks the loop to end with this exit code.
  virtual void PostQuit(int exitCode) = 0;
  // Any thread: runs task on the entry thread.
  virtual void Post(std::function<void()> task) = 0;
};

// A loop without a window system: runs posted tasks until quit.
class HeadlessEntryLoop : public EntryLoop {
 public:
  void PostQuit(int exitCode) override;
  void Post(std::function<void()> task) override;
  // Runs until the quit message; returns its exit code.  Like WM_QUIT, the
  // quit is taken only once no task is left in the queue.
  int Run();
  bool quitPosted() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  int exitCode_ = 0;
};

}  // namespace zarvik::platform
