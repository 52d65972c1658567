// Texts of the core shown in Qt, and the confirmation question, alike in every window of the
// programs.
#pragma once

#include <QFont>
#include <QString>
#include <optional>
#include <string>

class QWidget;

// A UTF-8 text of the core as Qt shows it.
QString FromCore(const std::string& text);
// A question's text for a dialog: its two lines (joined by CR LF) as two lines.
QString DialogText(const std::string& text);

// Asks `sQuestion` over `parent` with the captions "Confirm", "Yes" and "No"; "Yes" is the default
// button and Escape answers "No". True for "Yes". `font`: the dialog's font, where the window
// shows a larger one than the system's.
bool ConfirmDialog(QWidget* parent, const std::string& sQuestion,
                   const std::optional<QFont>& font = std::nullopt);
