// The session strip on Qt: a second, thin toolbar row under the frame's
// toolbar with one item (picture and words, a tooltip) per state that holds.
// It hides itself while no state holds, and in full screen.
#pragma once

#include <QString>
#include <QToolBar>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "zarvik/features/session_strip.h"

class QLabel;
class QTimer;

namespace zarvik::ui {

// GUI thread only.
class SessionStripBar : public QToolBar {
 public:
  using State = features::SessionStrip::State;
  explicit SessionStripBar(QWidget* parent);

  void Apply(State state, bool on, const QString& text,
             std::optional<std::chrono::seconds> running);
  // Windowed (true) or full screen (false): the strip shows only windowed.
  void SetWindowed(bool windowed);
  // Told when a state's change shows or hides the strip (not when full
  // screen does), so that the frame can make room for it.
  void OnShownChanged(std::function<void()> changed) { shownChanged_ = std::move(changed); }

  // Told after every change of what the strip says (its running times too),
  // shown or not: full screen says it in the sliding bar.
  void OnChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // The words of every state that holds, in one line; their tooltips, one
  // per line.
  QString summary() const;
  QString details() const;

  bool shows(State state) const { return items_[Index(state)].on; }
  // The item of a state (hidden while the state does not hold), its words.
  QWidget* item(State state) const { return items_[Index(state)].box; }
  QString words(State state) const;

 private:
  struct Item {
    QWidget* box = nullptr;
    QLabel* words = nullptr;
    bool on = false;
    QString text;
    // While the state has a running time: what had passed when it was set,
    // and when that was.
    std::optional<std::chrono::seconds> ran;
    std::chrono::steady_clock::time_point since;
  };
  static int Index(State state) { return int(state); }
  void Refresh(Item& item, State state);
  void Tick();
  void UpdateShown();

  std::array<Item, features::SessionStrip::kStateCount> items_;
  QTimer* clock_ = nullptr;
  std::function<void()> shownChanged_;
  std::function<void()> changed_;
  bool windowed_ = true;
};

}  // namespace zarvik::ui
