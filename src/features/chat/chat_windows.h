// What the chat shows: its dialog, and what the dialog tells it.
#pragma once

#include <cstdint>
#include <string>

namespace zarvik::features {

// The chat dialog, as the chat sees it (window thread).
class ChatDialog {
 public:
  virtual ~ChatDialog() = default;
  // Appends the time the line was said ("HH:MM", local; empty: none) in
  // grey, "<label>: " in the colour (0xRRGGBB), then the text (an empty
  // label or text adds nothing of its own).
  virtual void AppendHistory(const std::string& label, const std::string& text, uint32_t colour,
                             const std::string& time) = 0;
  // The history becomes this text alone.
  virtual void ResetHistory(const std::string& text) = 0;
  virtual void ClearInput() = 0;
  // Restored and brought forward (taking the keyboard), or minimised.
  virtual void ShowChat(bool show) = 0;
  // A line arrived: the dialog shows it (restored, raised, its taskbar entry
  // flashing) without taking the keyboard from the view.
  virtual void Attention() = 0;
  // Ends the dialog without telling the host.
  virtual void End() = 0;
  // The dialog is the active window (it has the technician's attention).
  virtual bool Active() const { return false; }
};

// What the chat dialog tells the chat (window thread).
class ChatDialogEvents {
 public:
  virtual ~ChatDialogEvents() = default;
  virtual void ChatOpened(ChatDialog& dialog) = 0;
  // The input's whole text after each change.
  virtual void InputChanged(const std::string& text) = 0;
  // The Send button, with the input's text.
  virtual void SendPressed(const std::string& text) = 0;
  // Cancel or the close box: the host is told before the dialog goes.
  virtual void ChatCancelled() = 0;
  // The dialog became the active window.
  virtual void ChatActivated() {}
  virtual void ChatClosed() = 0;
};

class ChatWindows {
 public:
  virtual ~ChatWindows() = default;
  // Opens the chat dialog (window thread); it reports to `events` until
  // ChatClosed.  Without windows nothing opens.
  // activate: the technician asked for it (it takes the keyboard); false
  // when the host's text opens it (the view keeps the keyboard).
  virtual void OpenChat(ChatDialogEvents& events, const std::string& remoteName, bool activate) {
    (void)events, (void)remoteName, (void)activate;
  }
};

}  // namespace zarvik::features
