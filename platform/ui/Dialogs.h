#pragma once

#include <QString>

// The program's own message box: modal, one OK button, centred on the screen.
// The detail, when given, tells the user the reason behind the message.
void showMessage(const QString& text, const QString& detail = {});

// The general error report: error icon, the executable's name as caption and
// the error's text, ended by a full stop when its last character sorts after
// "." (so a text already ending in a point, a digit or a bracket keeps it).
void showErrorReport(const QString& text);

QString errorReportText(const QString& text);
QString applicationTitle();

// The object names of the two kinds of box, for anyone who must tell them
// apart (the tests' catcher, for one).
inline constexpr const char* MessageBoxName = "TevranoMessage";
inline constexpr const char* ErrorReportName = "TevranoErrorReport";
