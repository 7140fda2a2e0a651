/*
 * Runs the save dialog for a workbook and holds the rules that turn a typed name into an .xlsx
 * path, judge whether it can be written, and word the replace question.
 */
#include "SaveWorkbookDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString RunSaveWorkbookDialog(QWidget* parent, const TSaveDialogRequest& request)
{
    QFileDialog dialog(parent, request.Title, request.Folder, request.Filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.FileName.isEmpty())
        dialog.selectFile(request.Folder.isEmpty() ? request.FileName : QDir(request.Folder).filePath(request.FileName));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

QString WorkbookFileName(const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty() || name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        return name;
    // Only the missing letter is appended, so "a.xls" becomes "a.xlsx" and "a.XLS" becomes
    // "a.XLSx", while "a.csv" falls through to "a.csv.xlsx".
    if (name.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive))
        return name + QLatin1Char('x');
    return name + QStringLiteral(".xlsx");
}

bool IsWorkbookNameUsable(const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty() || !QDir::isAbsolutePath(name) || name.endsWith(QLatin1Char('/')))
        return false;
    const QFileInfo file(WorkbookFileName(name));
    // Both spellings are tested: a folder "/data/out" rules out the typed name "/data/out", even
    // when "/data/out.xlsx" is free.
    return !QFileInfo(name).isDir() && !file.isDir() && QFileInfo(file.absolutePath()).isDir();
}

QString ReplaceFileQuestion(const QString& fileName)
{
    return QStringLiteral("The file \"%1\" exists already.  Do you want to replace it?")
        .arg(QDir::toNativeSeparators(fileName));
}
