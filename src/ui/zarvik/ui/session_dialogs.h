// The dialogs around setting a session up: the connecting dialog with its
// progress, the forward-server failure dialog and the password prompt.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace zarvik::ui {

// Dialog 1105.  Closing it abandons the connection: the program ends at once.
// The relaunch button (1164) starts the viewer again on the relayed path and
// ends this one, once the new one could be started: otherwise this one goes
// on connecting.
class RelayProgress : public QDialog {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<bool()> relaunch;  // starts the new viewer; false: it could not
    std::function<void()> abandon;   // ends the process (exit code 0)
  };
  explicit RelayProgress(Hooks hooks, QWidget* parent = nullptr);
  void SetPercent(int percent);
  void SetStatus(const std::string& text);
  int percent() const;
  QString status() const;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  Hooks hooks_;
  QProgressBar* bar_;
  QLabel* status_;
};

// Dialog 1160: 1 when the user asks for the relay (button 1164), 2 when it is
// closed.  The help button (1161) opens the help page and leaves it open.
class ConnectFailDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ConnectFailDialog(std::function<void(const std::string&)> openUrl,
                             QWidget* parent = nullptr);

 protected:
  void reject() override { done(2); }
};

// Dialog 1108: the session password, masked, at most 255 characters.
class PasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  // A line above the password field (why it is asked again); empty: none.
  void SetHint(const std::string& hint);
  // Runs the dialog: the text on OK, nothing on Cancel or close.
  std::optional<std::string> Ask();
  QLineEdit* edit() const { return edit_; }
  // The text line's font face from string 1319, or empty when the face is
  // not one the dialog knows (then no line is drawn).
  static std::string FaceOf(const std::string& resourceText);

 private:
  QLineEdit* edit_;
  QLabel* hint_ = nullptr;
};

// The notice that tells the technician why a session ended.  It waits for
// nobody: it is not modal, other sessions and programs go on, and it closes
// by itself after a while so that a viewer nobody attends still ends.  The
// program's quit waits until every notice is closed.
class EndNotice {
 public:
  // How long a notice stays when nobody closes it.
  static constexpr int kSeconds = 120;
  // title: which session (the frame's title), may be empty.
  static void Show(const std::string& title, const std::string& text);
  // Notices open now.
  static int Open();
  // Runs fn once no notice is open (at once when none is).
  static void WhenNoneOpen(std::function<void()> fn);
};

}  // namespace zarvik::ui
