/*
 * Turns the many signals of a view, its model and its selection into one parameterless callback,
 * and removes those connections again. Both functions work on the model and selection model the
 * view has at the time of the call, so these must not be replaced between the two.
 */
#include "ViewState.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTreeView>

void WatchViewState(QAbstractItemView& view, QObject* context, const std::function<void()>& changed)
{
    // The callback is copied into each connection. One user action can raise several of these
    // signals, so it must bear being called repeatedly.
    const auto notify = [changed] { changed(); };
    if (QAbstractItemModel* model = view.model()) {
        QObject::connect(model, &QAbstractItemModel::modelReset, context, notify);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, context, notify);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, notify);
        QObject::connect(model, &QAbstractItemModel::rowsMoved, context, notify);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, context, notify);
    }
    if (QItemSelectionModel* selection = view.selectionModel()) {
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, context, notify);
        QObject::connect(selection, &QItemSelectionModel::currentChanged, context, notify);
    }
    if (auto* tree = qobject_cast<QTreeView*>(&view)) {
        QObject::connect(tree, &QTreeView::expanded, context, notify);
        QObject::connect(tree, &QTreeView::collapsed, context, notify);
    }
}

void UnwatchViewState(QAbstractItemView& view, QObject* context)
{
    // Null signal and slot arguments drop every connection from that sender to the context,
    // including ones made elsewhere.
    if (QAbstractItemModel* model = view.model())
        QObject::disconnect(model, nullptr, context, nullptr);
    if (QItemSelectionModel* selection = view.selectionModel())
        QObject::disconnect(selection, nullptr, context, nullptr);
    QObject::disconnect(&view, nullptr, context, nullptr);
}
