// The windows' texts in the technician's language, for every program of the
// product with a Qt application.
#pragma once

namespace zarvik::ui {

// Qt's own texts (standard buttons, file and print dialogs) from the
// translations the system has installed, and the programs' tr() texts from
// the viewer's table.  Call once the QApplication exists; false when the
// language is English or Qt's translations are not found.
bool InstallQtTranslations();

}  // namespace zarvik::ui
