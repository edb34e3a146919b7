// The connection information dialog (1810): the kind of connection, the
// desktop, the host's facts about its computer and the traffic so far.
#pragma once

#include <QDialog>
#include <QTimer>
#include <vector>

#include "connection_info/info_windows.h"

class QLabel;

namespace zarvik::ui {

class ConnectionInfoDialog : public QDialog, public features::InfoDialog {
  Q_OBJECT
 public:
  static constexpr int kHostFacts = 7;
  explicit ConnectionInfoDialog(features::InfoDialogEvents& events);
  ~ConnectionInfoDialog() override;

  void SetFacts(const features::ConnectionFacts& facts) override;
  void SetHostFacts(const std::vector<std::string>& facts) override;
  void SetTraffic(const std::string& received, const std::string& sent) override;
  void Raise() override;
  void End() override;

  // The shown texts, for tests: kind, name, peers, then the host's facts in
  // their order (the seventh is the size until the host names it), then
  // received and sent.
  QString kind() const;
  QString hostFact(int i) const;
  QString received() const;
  QString sent() const;
  QString desktopName() const;
  QString peer(int i) const;

 private:
  void TellClosed();

  features::InfoDialogEvents* events_;
  QLabel *kind_, *name_, *peer1_, *peer2_, *received_, *sent_;
  QLabel* facts_[kHostFacts];
  QTimer timer_;
};

}  // namespace zarvik::ui
