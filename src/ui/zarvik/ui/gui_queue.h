// Work for the GUI thread from any thread: a queue of our own that the
// thread running the QApplication empties.  Needs Qt Core only, so the
// viewer's windows and the transfer modules (which run inside the viewer's
// process and beside its windows) share one queue and one wake-up rule.
#pragma once

#include <functional>

namespace zarvik::ui {

// True on the thread that runs the QApplication.
bool OnGuiThread();

// Queues fn for the GUI thread and returns at once; nothing happens without
// an application.
void PostToGui(std::function<void()> fn);

}  // namespace zarvik::ui
