#include "zarvik/ui/nested_loop.h"

#include <QDialog>
#include <QMenu>
#include <algorithm>
#include <vector>

#include "zarvik/ui/gui_queue.h"

namespace zarvik::ui {
namespace {

// GUI thread only.
std::vector<NestedLoop*>& Running() {
  static std::vector<NestedLoop*> loops;
  return loops;
}
std::vector<std::function<void()>>& Waiting() {
  static std::vector<std::function<void()>> waiting;
  return waiting;
}

void RunWaiting() {
  if (!Running().empty()) return;
  std::vector<std::function<void()>> ready;
  ready.swap(Waiting());
  for (auto& fn : ready) fn();
}

}  // namespace

NestedLoop::NestedLoop(const QWidget* owner, QWidget* widget)
    : owner_(owner ? owner->window() : nullptr), widget_(widget) {
  Running().push_back(this);
}

NestedLoop::~NestedLoop() {
  auto& loops = Running();
  loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
  // What waited for the outermost level runs from the event loop, once the
  // caller of this loop has returned.
  if (loops.empty() && !Waiting().empty()) PostToGui([] { RunWaiting(); });
}

int NestedLoop::Depth() { return int(Running().size()); }

void NestedLoop::EndFor(const QWidget* owner) {
  if (!owner) return;
  const QWidget* window = owner->window();
  // Innermost first: each ends its own loop, the callers follow in turn.
  std::vector<QPointer<QWidget>> widgets;
  for (auto it = Running().rbegin(); it != Running().rend(); ++it)
    if ((*it)->owner_ == window && (*it)->widget_) widgets.push_back((*it)->widget_);
  for (QPointer<QWidget>& w : widgets) {
    if (!w) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w.data())) {
      dialog->reject();
    } else {
      w->close();
    }
  }
}

void NestedLoop::WhenOutermost(std::function<void()> fn) {
  Waiting().push_back(std::move(fn));
  if (Running().empty()) PostToGui([] { RunWaiting(); });
}

}  // namespace zarvik::ui
