#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the wizards ask the save dialog for a workbook.
struct TSaveDialogRequest {
    QString Title;
    QString Filter;        // in the file dialog's form: "Text (*.ext)"
    QString DefaultSuffix; // without the dot; added to a name typed without one
    QString Folder;        // where the dialog opens; empty: its own choice
    QString FileName;      // the proposed name, without a folder
};

// Shows the dialog and returns the chosen file's path, empty when the user
// cancelled. Wizards hold one of these so that tests can answer it.
using TSaveDialogRunner = std::function<QString(QWidget* parent, const TSaveDialogRequest& request)>;

// The modal file dialog, asking before it replaces an existing file.
QString RunSaveWorkbookDialog(QWidget* parent, const TSaveDialogRequest& request);

// The file a typed workbook name is written to: workbooks are .xlsx, so a
// name ending in ".xls" ends in ".xlsx" instead and any other name without
// ".xlsx" gets it, whatever the letter case.
QString WorkbookFileName(const QString& typed);
// Whether a typed name can take a workbook: an absolute path whose folder
// exists, with a file name that is not a folder.
bool IsWorkbookNameUsable(const QString& typed);
// The question before an existing file is replaced.
QString ReplaceFileQuestion(const QString& fileName);
