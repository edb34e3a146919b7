// What the launcher shows: its dialog (1840), and what the dialog tells it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarvik::features {

struct Favourite {
  std::string name;
  std::string url;
};

// What the launcher's dialog (1840) tells the launcher (window thread).  The
// launcher shows the message boxes itself.
class LauncherEvents {
 public:
  virtual ~LauncherEvents() = default;
  // The favourites as stored now; the dialog asks each time it opens.
  virtual std::vector<Favourite> Favourites() = 0;
  // OK on a tab: the item chosen on tabs 0 and 1, the current address on 2.
  virtual void Confirm(int tab, int item, const std::string& url) = 0;
  // A double click on an item of tab 0 or 1, or on a favourite's row.
  virtual void Activate(int tab, int item, const std::string& url) = 0;
  // The add dialog's OK; false when it must stay open (a box said why).
  virtual bool AddFavourite(const std::string& name, const std::string& url) = 0;
  // Delete: the selected row's name, nothing without a selection.  False when
  // nothing was deleted.
  virtual bool DeleteFavourite(const std::optional<std::string>& name) = 0;
  virtual void LauncherClosed() = 0;
};

// Window thread.  Without windows the dialog closes as it opens.
class LauncherWindows {
 public:
  virtual ~LauncherWindows() = default;
  // Opens the dialog; it reports to `events` until LauncherClosed.
  virtual void OpenLauncher(LauncherEvents& events) { events.LauncherClosed(); }
  virtual void RaiseLauncher() {}
  // The launcher is going: its dialog closes without telling it.
  virtual void ForgetLauncher() {}
};

}  // namespace zarvik::features
