/*
 * Runs one file transfer on the calling thread and, when the process has widgets, shows it in a Qt
 * window. RunTransfer registers a cancel token, opens the link and passes it to SendFiles or
 * ReceiveFiles with a WindowProgress as the listener. That listener turns each report into a
 * queued call for the GUI thread, and the two threads meet only in a shared WindowState. CancelAll
 * and CancelOn reach running transfers through a locked map of tokens. The remaining functions
 * turn an outcome into text, for people in the window or as a single line of key=value words.
 */
#include "zarvik/transfer_ui/transfer_runner.h"

#include <pthread.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "zarvik/session/language.h"
#include "zarvik/ui/gui_queue.h"

namespace zarvik::transfer_ui {
namespace {

// Guards g_running. It is also held while a token found there is cancelled, so a run cannot
// unregister and release its token in the middle of that call.
std::mutex g_lock;
// Every running transfer and the thread it runs on.
std::map<transfer::CancelToken*, pthread_t> g_running;

// Divides by 1024 until the value is below 1024 or the unit is TB, so 1536 gives "1.5 KB". Plain
// bytes get no decimals, and anything past TB stays in TB.
std::string Size(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char text[32];
  std::snprintf(text, sizeof text, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
  return text;
}

// A name from the peer as one line of text: control characters (a newline
// would pass for another file's line) as \xNN; `quoted` also escapes the
// quote and the backslash, for a value in double quotes.
std::string Printable(const std::string& text, bool quoted) {
  std::string out;
  for (char c : text) {
    // Taken as unsigned so that UTF-8 bytes from 0x80 up don't turn negative where char is signed;
    // they would then compare below 0x20 and be escaped. As it is, non-ASCII names pass unchanged.
    const auto u = uint8_t(c);
    if (u < 0x20 || u == 0x7F || (quoted && (c == '"' || c == '\\'))) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The problems the end of a transfer names one by one.
constexpr size_t kShownProblems = 20;
// Describe has its own, lower limit, since it puts every problem on the same line.
constexpr size_t kLoggedProblems = 10;
// The window's list keeps the latest lines of a transfer of very many files.
constexpr int kListLines = 10000;

// Rounds to the nearest second before splitting, so 3725.4 becomes 3725 and prints as "1:02:05". A
// negative value is ProgressInfo's "unknown" and prints as a dash.
std::string Duration(double seconds) {
  if (seconds < 0) return "-";
  long s = long(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

// The window, made and touched on the GUI thread only; the worker reaches it
// through queued calls holding this state.
struct WindowState {
  // QPointer becomes null when Qt deletes the widget, so a queued call that runs after the window
  // was closed can tell and do nothing. The other widgets are children of this one and go with it,
  // which is why checking the window alone is enough before touching the labels and the bar.
  QPointer<QWidget> window;
  QPointer<QLabel> file, bytes, rate;
  QPointer<QProgressBar> bar;
  QPointer<QPlainTextEdit> list;  // one line per finished file
  QPointer<QPushButton> cancel, open;
};

// Queued calls only: the worker never waits for the GUI thread.
void OnGui(std::function<void()> f) { ui::PostToGui(std::move(f)); }

// Queued calls capture the shared state and copies of their values, not `this`: the object is a
// local of RunTransfer and may be gone before the GUI thread gets to them.
class WindowProgress : public transfer::Progress {
 public:
  WindowProgress(std::shared_ptr<transfer::CancelToken> token, const std::string& title, Kind kind,
                 const std::string& folder)
      : state_(std::make_shared<WindowState>()), kind_(kind), folder_(folder) {
    // Without widgets the state's pointers stay null and every callback returns early, so the
    // transfer runs with no display.
    if (!HaveWidgets()) return;
    OnGui([state = state_, token, title] {
      // Owned by Qt: deleted when closed.
      auto* w = new QWidget(nullptr, Qt::Window);
      // Closing deletes the window but does not touch the token: the transfer goes on and later
      // updates find a null pointer.
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->setWindowTitle(QString::fromStdString(title));
      auto* layout = new QVBoxLayout(w);
      state->file = new QLabel(QObject::tr("Connecting..."), w);
      // Names come from the peer: never markup.
      state->file->setTextFormat(Qt::PlainText);
      state->bar = new QProgressBar(w);
      // The bar counts in thousandths, because byte totals can exceed the int that QProgressBar
      // takes.
      state->bar->setRange(0, 1000);
      // Plain text only (names come from the peer), read-only, one block per
      // file: what the host pushes is announced as it arrives.
      state->list = new QPlainTextEdit(w);
      state->list->setReadOnly(true);
      state->list->setLineWrapMode(QPlainTextEdit::NoWrap);
      state->list->setMaximumBlockCount(kListLines);
      state->list->setPlaceholderText(QObject::tr("Each file appears here once it is done."));
      state->bytes = new QLabel(w);
      state->rate = new QLabel(w);
      auto* cancel = new QPushButton(QObject::tr("Cancel"), w);
      // The lambda owns a share of the token, so a click stays valid even when RunTransfer has
      // already returned and the window is still open.
      QObject::connect(cancel, &QPushButton::clicked, w, [token] { token->Cancel(); });
      state->cancel = cancel;
      layout->addWidget(state->file);
      layout->addWidget(state->bar);
      layout->addWidget(state->list);
      layout->addWidget(state->bytes);
      layout->addWidget(state->rate);
      auto* row = new QHBoxLayout;
      row->addStretch();
      row->addWidget(cancel);
      layout->addLayout(row);
      w->resize(480, w->sizeHint().height());
      state->window = w;
      w->show();
    });
  }

  void OnFile(const transfer::ProgressInfo& info) override { Show(info); }
  void OnProgress(const transfer::ProgressInfo& info) override { Show(info); }
  void OnFileDone(const transfer::FileReport& report) override {
    if (!HaveWidgets()) return;
    OnGui([state = state_, line = ReportLine(report)] {
      if (state->list) state->list->appendPlainText(QString::fromStdString(line));
    });
  }
  // The window stays with the result (what went where, or why not) until
  // the technician closes it: a transfer never ends in silence.
  void OnFinished(const transfer::Outcome& outcome) override {
    if (!HaveWidgets()) return;
    // The text is built here, on the transferring thread, while `outcome` is still there; the
    // queued call owns the finished string. The folder is left empty for a send, which later
    // suppresses the "Open folder" button.
    OnGui([state = state_, text = ResultText(kind_, outcome, folder_), ok = outcome.ok,
           folder = kind_ == Kind::kReceive ? folder_ : std::string()] {
      QWidget* w = state->window;
      if (!w) return;
      w->setWindowTitle(w->windowTitle() +
                        (ok ? QObject::tr(" - done") : QObject::tr(" - failed")));
      state->file->setText(QString::fromStdString(text));
      state->file->setWordWrap(true);
      // A failed transfer leaves the bar where it stopped.
      state->bar->setValue(ok ? 1000 : state->bar->value());
      state->bytes->clear();  // the result says how much went
      state->rate->clear();
      if (state->cancel) {
        state->cancel->setText(QObject::tr("Close"));
        // Drops the connection that cancels the token before the same button is made to close the
        // window; otherwise one click would do both.
        QObject::disconnect(state->cancel, nullptr, nullptr, nullptr);
        QObject::connect(state->cancel, &QPushButton::clicked, w, &QWidget::close);
      }
      if (!folder.empty() && state->cancel) {
        auto* open = new QPushButton(QObject::tr("Open folder"), w);
        QObject::connect(open, &QPushButton::clicked, w, [folder] {
          QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
        });
        // The row holds the stretch at index 0 and the cancel button at 1, so inserting at 1 puts
        // the new button between them, still aligned to the right.
        if (auto* row = w->findChild<QHBoxLayout*>()) row->insertWidget(1, open);
        state->open = open;
      }
      w->adjustSize();
      w->show();
      w->raise();
    });
  }

 private:
  void Show(const transfer::ProgressInfo& info) {
    if (!HaveWidgets()) return;
    OnGui([state = state_, info] {
      if (!state->window) return;
      state->file->setText(QString::fromStdString(info.file + "  (" +
                                                  std::to_string(info.fileIndex) + "/" +
                                                  std::to_string(info.fileCount) + ")"));
      // With 512 of 2048 bytes done this gives 250. A total of zero (only empty files or folders)
      // shows 0 instead of dividing by zero.
      state->bar->setValue(info.total ? int(double(info.done) * 1000 / double(info.total)) : 0);
      state->bytes->setText(
          QString::fromStdString(Size(double(info.done)) + " / " + Size(double(info.total))));
      state->rate->setText(QString::fromStdString(Size(info.bytesPerSecond) + "/s, " +
                                                  Duration(info.secondsLeft) + " left"));
    });
  }

  std::shared_ptr<WindowState> state_;
  Kind kind_;
  std::string folder_;
};

// Registers a token for CancelAll for the run's lifetime.
class Registration {
 public:
  // Must be constructed on the thread that runs the transfer, since pthread_self() is what
  // CancelOn compares with. Each run has a token of its own, so the pointer is a unique key.
  explicit Registration(transfer::CancelToken* t) : token_(t) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_running.emplace(token_, ::pthread_self());
  }
  ~Registration() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_running.erase(token_);
  }

 private:
  transfer::CancelToken* token_;
};

}  // namespace

// The cast yields null both when there is no application object and when it is a plain
// QCoreApplication, which cannot show widgets.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void CancelAll() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& [token, thread] : g_running) token->Cancel();
}

bool CancelOn(pthread_t thread) {
  std::lock_guard<std::mutex> lock(g_lock);
  bool any = false;
  // Goes through the whole map, as the thread is the value and not the key. pthread_t is opaque,
  // hence pthread_equal rather than ==.
  for (auto& [token, owner] : g_running)
    if (::pthread_equal(owner, thread)) {
      token->Cancel();
      any = true;
    }
  return any;
}

// Does not throw for a failed transfer: exceptions end up in the outcome's error. It blocks until
// the transfer ends.
transfer::Outcome RunTransfer(const RunRequest& request) {
  transfer::Outcome outcome;
  try {
    // Shared with the window's cancel button. Declared before the registration, so on every way
    // out the token leaves g_running first and is released afterwards.
    auto token = std::make_shared<transfer::CancelToken>();
    Registration registration(token.get());
    std::string error;
    auto args = transfer::ParseTransferArguments(request.arguments, &error);
    if (!args) {
      // Returns before a WindowProgress exists, so bad arguments open no window and only the
      // caller learns of them.
      outcome.error = "bad connection arguments: " + error;
      return outcome;
    }
    WindowProgress progress(token, request.title, request.kind, request.folder);
    transfer::TransferOptions options{&progress, token.get()};
    auto link = transfer::Link::Open(*args, transfer::KeyRole::kReceivesKey, token.get(),
                                     request.patience, &error);
    if (!link) {
      outcome.error = error;
      // Neither SendFiles nor ReceiveFiles runs on this path, so the window has to be told the
      // result here or it would stay at "Connecting...".
      progress.OnFinished(outcome);
      return outcome;
    }
    outcome = request.kind == Kind::kSend ? transfer::SendFiles(*link, request.items, options)
                                          : transfer::ReceiveFiles(*link, request.folder, options);
  } catch (const std::exception& e) {
    outcome.ok = false;
    outcome.error = e.what();
  } catch (...) {
    outcome.ok = false;
    outcome.error = "internal error";
  }
  return outcome;
}

std::vector<std::string> ChooseFiles() {
  // Qt dialogs may run only on the GUI thread. Elsewhere the result is empty, the same as when the
  // user cancels. HaveWidgets comes first because qApp is null without an application.
  if (!HaveWidgets() || QThread::currentThread() != qApp->thread()) return {};
  std::vector<std::string> out;
  for (const QString& f : QFileDialog::getOpenFileNames(nullptr, QObject::tr("Files to send")))
    out.push_back(f.toStdString());
  return out;
}

std::string ChooseFolder(const std::string& fallback) {
  // Where no dialog can be shown the fallback is taken as the choice; callers must tell that from
  // the empty string, which means cancelled.
  if (!HaveWidgets() || QThread::currentThread() != qApp->thread()) return fallback;
  QString chosen = QFileDialog::getExistingDirectory(nullptr, QObject::tr("Receive files into"),
                                                     QString::fromStdString(fallback));
  return chosen.toStdString();  // empty: the technician cancelled
}

std::string ReportLine(const transfer::FileReport& r) {
  if (r.ok) return "\u2713 " + Printable(r.name, false) + " (" + Size(double(r.size)) + ")";
  return "\u2717 " + Printable(r.name, false) + ": " + r.reason;
}

// One sentence of the result in the technician's language: each whole
// sentence is a text of its own, so a language may order its words freely.
std::string Sentence(const char* english, const std::string& a, const std::string& b = "",
                     const std::string& c = "") {
  // The placeholders are filled after the translation, so a translated form may reorder, repeat or
  // omit them. "%1 files sent (%3)." with "2", "" and "1.5 KB" gives "2 files sent (1.5 KB)."; the
  // unused second argument is ignored.
  const std::string form = Localized(english);
  const std::string* args[] = {&a, &b, &c};
  std::string text;
  // One pass, so a name that holds "%2" stays as it is.
  for (size_t i = 0; i < form.size(); ++i) {
    // A '%' at the end or before anything but 1 to 3 is copied as it stands, which also keeps the
    // index into `args` in range.
    if (form[i] == '%' && i + 1 < form.size() && form[i + 1] >= '1' && form[i + 1] <= '3') {
      text += *args[form[i + 1] - '1'];
      ++i;
    } else {
      text += form[i];
    }
  }
  return text;
}

std::string ResultText(Kind kind, const transfer::Outcome& o, const std::string& folder) {
  const bool receive = kind == Kind::kReceive;
  // The "no files" and "only folders" sentences need this. With ok set, no files and one failed,
  // the text instead starts with "0 files received" and the failure is listed below it.
  const bool clean = o.ok && o.failed == 0 && o.refused == 0 && o.problems.empty();
  const bool into = receive && !folder.empty();
  std::string text;
  if (clean && o.files == 0 && o.folders == 0) {
    text = Localized(receive ? "The host had no files to send." : "There were no files to send.");
  } else if (clean && o.files == 0) {
    const bool one = o.folders == 1;
    const char* sentence =
        receive ? (into ? (one ? "Only folders received: %1 folder in %2."
                               : "Only folders received: %1 folders in %2.")
                        : (one ? "Only folders received: %1 folder."
                               : "Only folders received: %1 folders."))
                : (one ? "Only folders sent: %1 folder." : "Only folders sent: %1 folders.");
    text = Sentence(sentence, std::to_string(o.folders), folder);
  } else {
    const bool one = o.files == 1;
    const char* sentence =
        receive
            ? (into ? (one ? "%1 file received into %2 (%3)." : "%1 files received into %2 (%3).")
                    : (one ? "%1 file received (%3)." : "%1 files received (%3)."))
            : (one ? "%1 file sent (%3)." : "%1 files sent (%3).");
    text = Sentence(sentence, std::to_string(o.files), folder, Size(double(o.bytes)));
  }
  if (o.failed || o.refused || !o.problems.empty()) {
    std::string counts;
    if (o.failed) counts = Sentence("%1 did not complete", std::to_string(o.failed));
    if (o.refused)
      counts += (counts.empty() ? "" : ", ") + Sentence("%1 refused", std::to_string(o.refused));
    text += "\n" + counts + (o.problems.empty() ? "." : ":");
    // With 25 problems, 20 are listed and the last line says "and 5 more.".
    const size_t shown = std::min(o.problems.size(), kShownProblems);
    for (size_t i = 0; i < shown; ++i) text += "\n" + ReportLine(o.problems[i]);
    if (o.problems.size() > shown)
      text += "\n" + Sentence("and %1 more.", std::to_string(o.problems.size() - shown));
  }
  if (!o.ok)
    text += "\n" + (o.cancelled ? Localized("The transfer was cancelled.")
                                : Sentence("Failed: %1", o.error));
  return text;
}

// Builds a single line such as "sent files=2 bytes=300". Counts that are zero are left out, and it
// is not translated, unlike ResultText.
std::string Describe(Kind kind, const transfer::Outcome& o) {
  std::string line = o.ok ? (kind == Kind::kSend ? "sent" : "received") : "failed";
  line += " files=" + std::to_string(o.files) + " bytes=" + std::to_string(o.bytes);
  if (o.resumedFrom) line += " resumed=" + std::to_string(o.resumedFrom);
  if (o.refused) line += " refused=" + std::to_string(o.refused);
  // Each logged problem is escaped with `quoted` set, so a quote or newline in a peer's file name
  // cannot end the value or start a new line.
  const size_t logged = std::min(o.problems.size(), kLoggedProblems);
  for (size_t i = 0; i < logged; ++i)
    line +=
        " problem=\"" + Printable(o.problems[i].name + ": " + o.problems[i].reason, true) + "\"";
  if (o.problems.size() > logged)
    line += " more_problems=" + std::to_string(o.problems.size() - logged);
  if (!o.ok) line += " error=" + o.error;
  return line;
}

}  // namespace zarvik::transfer_ui
