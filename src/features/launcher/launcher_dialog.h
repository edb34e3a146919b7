// The launcher's dialog (1840): fixed programs, fixed tools and the
// favourite addresses on three tabs, and the dialog that adds a favourite
// (1851).
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "launcher/launcher_windows.h"

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTableWidget;

namespace zarvik::ui {

class LauncherDialog : public QDialog {
  Q_OBJECT
 public:
  LauncherDialog(features::LauncherEvents& events, QWidget* parent);
  ~LauncherDialog() override;
  // The launcher is going: close without telling it.
  void Forget();
  void Raise();

  QTabWidget* tabs() const { return tabs_; }
  QListWidget* programs() const { return programs_; }
  QListWidget* tools() const { return tools_; }
  QTableWidget* favourites() const { return favourites_; }
  QLineEdit* url() const { return url_; }

 private:
  void Confirm();
  void AddFavourite();
  void DeleteFavourite();
  void SelectFavourite(int row);
  void AppendFavourite(const features::Favourite& f);

  features::LauncherEvents* events_;
  QTabWidget* tabs_ = nullptr;
  QListWidget* programs_ = nullptr;
  QListWidget* tools_ = nullptr;
  QTableWidget* favourites_ = nullptr;
  QLineEdit* url_ = nullptr;
  int programItem_ = 0, toolItem_ = 0, favouriteRow_ = -1;
  std::string currentUrl_;
};

// Dialog 1851: a favourite's name and address.  OK asks `accept`; the dialog
// stays open while it refuses.
class AddFavouriteDialog : public QDialog {
  Q_OBJECT
 public:
  AddFavouriteDialog(std::function<bool(const std::string&, const std::string&)> accept,
                     QWidget* parent);
  QLineEdit* name() const { return name_; }
  QLineEdit* address() const { return address_; }

 private:
  QLineEdit* name_ = nullptr;
  QLineEdit* address_ = nullptr;
};

}  // namespace zarvik::ui
