#pragma once

#include <QStringList>

class QWidget;

// The message boxes around removing downloads: the question before, and the notice of files
// that stayed on the disk after.
class RemovalMessages
{
public:
    // Removing with the files always asks; a cancel asks only while a removed download still
    // runs, until the user ticks "Don't show this again".
    static bool confirm(QWidget* parent, bool withFiles, bool anyRunning);
    static void showKeptFiles(QWidget* parent, const QStringList& lines);
};
