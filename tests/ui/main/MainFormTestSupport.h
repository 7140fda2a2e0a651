#pragma once

// What the main window's tests share: a prompter that aborts every
// connection check silently, and a click on a product's row.

#include "appdata/Prompter.h"
#include "common/GridView.h"
#include "main/MainForm.h"
#include "main/ProductListModel.h"

#include <QApplication>
#include <QString>
#include <QtTest/QTest>

#include <gtest/gtest.h>

class SilentAbortPrompter : public appdata::Prompter {
public:
    bool Question(const QString&) override { return false; }
    void Error(const QString&) override {}
    void Information(const QString&) override {}
    bool AbortRetry(const QString&) override { return false; }
};

// Clicks the row of `partNumber` in the window's product list as a user
// would, and lets the window's commands follow.
inline void ClickProductRow(TMainForm& form, const QString& partNumber)
{
    auto* view = form.findChild<TGridView*>("ProductView");
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, TProductListModel::PartNumberColumn);
        if (index.data().toString() == partNumber) {
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            QApplication::processEvents();
            form.UpdateActions();
            return;
        }
    }
    ADD_FAILURE() << "no product " << partNumber.toStdString();
}
