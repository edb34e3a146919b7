// Every nested event loop the viewer runs on the GUI thread -- a modal box,
// a dialog's exec, a pop-up menu, the wait for the connection sequence -- is
// entered through a NestedLoop.  While one runs, the objects its caller
// works on (the frame, the session's windows, the session) must stay: a
// session that ends meanwhile closes the nested loops it owns and has its
// parts taken down only once no nested loop is left on the stack.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace zarvik::ui {

class NestedLoop {
 public:
  // owner: the window the loop belongs to (a session's frame; null: none);
  // widget: the dialog or menu that runs it, closed when its owner ends.
  explicit NestedLoop(const QWidget* owner, QWidget* widget = nullptr);
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;

  // Nested loops running now.
  static int Depth();
  // Ends the nested loops that belong to owner: their dialogs are rejected,
  // their menus closed (each returns to its caller in turn).
  static void EndFor(const QWidget* owner);
  // fn runs on the GUI thread once no nested loop runs, and never from
  // inside the call that asks: always from the event loop.
  static void WhenOutermost(std::function<void()> fn);

 private:
  const QWidget* owner_;
  QPointer<QWidget> widget_;
};

}  // namespace zarvik::ui
