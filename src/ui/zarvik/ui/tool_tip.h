// Tool tips guess their format from the text; a text that happens to look
// like markup is escaped so that it is shown as it stands.
#pragma once

#include <QString>
#include <QTextDocument>
#include <string>

namespace zarvik::ui {

inline QString PlainToolTip(const std::string& text) {
  QString q = QString::fromStdString(text);
  if (!Qt::mightBeRichText(q)) return q;
  return "<qt>" + q.toHtmlEscaped() + "</qt>";
}

}  // namespace zarvik::ui
