/*
 * Holds the registered main window pointer, without owning it, for callers elsewhere.
 */
#include "MainWindowAccess.h"

namespace {
IMainWindow* mainForm = nullptr;
}

IMainWindow* MainForm()
{
    return mainForm;
}

void SetMainForm(IMainWindow* form)
{
    mainForm = form;
}
