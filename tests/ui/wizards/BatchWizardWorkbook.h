#pragma once

// Reads back written workbooks. The reader brings its own printer for Qt
// texts, which the dialogs' test support has already; it is renamed here
// so that both can be included.

#include "dialogs/UiTestSupport.h"

#define PrintTo PrintTo_WorkbookTestReader
#include "../../core/appdata/WorkbookTestReader.h"
#undef PrintTo
