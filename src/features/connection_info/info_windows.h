// What the connection information shows: its dialog, and what the dialog
// tells it.
#pragma once

#include <string>
#include <vector>

namespace zarvik::features {

// The connection information dialog, as the feature sees it (window thread).
struct ConnectionFacts {
  std::string kind, desktopName, peerAddress1, peerAddress2, size;
};
class InfoDialog {
 public:
  virtual ~InfoDialog() = default;
  virtual void SetFacts(const ConnectionFacts& facts) = 0;
  // The host's seven facts, in their places; missing ones empty.
  virtual void SetHostFacts(const std::vector<std::string>& facts) = 0;
  virtual void SetTraffic(const std::string& received, const std::string& sent) = 0;
  virtual void Raise() = 0;
  // Closes the dialog (the session is ending).
  virtual void End() = 0;
};
class InfoDialogEvents {
 public:
  virtual ~InfoDialogEvents() = default;
  virtual void InfoOpened(InfoDialog& dialog) = 0;
  // Once a second while the dialog is open.
  virtual void InfoTick() = 0;
  virtual void InfoClosed() = 0;
};

class InfoWindows {
 public:
  virtual ~InfoWindows() = default;
  // Opens the information dialog (window thread); it reports to `events`
  // until InfoClosed.  Without windows nothing opens.
  virtual void OpenConnectionInfo(InfoDialogEvents& events) { (void)events; }
};

}  // namespace zarvik::features
