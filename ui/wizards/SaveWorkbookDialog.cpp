#include "SaveWorkbookDialog.h"

#include <QDir>
#include <QFileDialog>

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
