#pragma once

#include <functional>

class QAbstractItemView;
class QObject;

// Calls `changed` after each change of what a view's commands depend on:
// its rows (added, removed, reset, regrouped or re-sorted), its selection,
// its focused row and, for a tree, its open groups. The view keeps the
// model and selection model it has now; `context` ends the watching.
void WatchViewState(QAbstractItemView& view, QObject* context, const std::function<void()>& changed);
// Stops the watching: for a context that goes before the view, whose last
// signals must not reach it.
void UnwatchViewState(QAbstractItemView& view, QObject* context);
