/*
 * Converts the core's UTF-8 texts to Qt strings and builds the modal Yes/No question from them.
 */
#include "ui/uDialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/uNotificationTexts.h"

QString FromCore(const std::string& text) {
  return QString::fromStdString(text);
}

QString DialogText(const std::string& text) {
  QString result = FromCore(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result;
}

bool ConfirmDialog(QWidget* parent, const std::string& sQuestion,
                   const std::optional<QFont>& font) {
  QMessageBox box(QMessageBox::Question, FromCore(kConfirmCaption), DialogText(sQuestion),
                  QMessageBox::NoButton, parent);
  if (font) box.setFont(*font);
  QPushButton* yes = box.addButton(FromCore(kConfirmYes), QMessageBox::YesRole);
  QPushButton* no = box.addButton(FromCore(kConfirmNo), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  // exec() has returned by now, so the clicked button is known. Escape counts as a click on the
  // escape button and gives false.
  return box.clickedButton() == yes;
}
