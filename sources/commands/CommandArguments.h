#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A named command's text split into the program and its arguments the way a
// POSIX shell splits words, and nothing more: blanks separate words, '…'
// keeps its text as it stands, "…" keeps it but for \" \\ \$ and \` , and a
// backslash outside quotes keeps the character after it. Nothing is expanded
// or run: no variables, no globs, no pipes, no redirections. A word that is a
// shell's operator on its own (|, ;, >, &&, …) is refused, since without a
// shell it could only do something else than the user meant; a pipeline is
// written as sh -c '…'.
//
// Gives the words, or nothing with the reason in `error`.
std::optional<QStringList> splitCommandArguments(QStringView command, QString* error);
