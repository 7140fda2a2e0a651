#pragma once

#include <QIcon>

// The program's icon, drawn for the sizes a desktop asks for (see
// tools/app-icon): the main window shows it, and every dialog takes it from
// the main window or from the application.
QIcon ProgramIcon();
