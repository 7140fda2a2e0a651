#pragma once

struct TApplicationDataOptions;

namespace appdata {
class TPrintingSystem;
}
namespace datatables {
class TDataAbstractData;
}

// The modules the application data module builds for the running program:
// the data-table module and the printing set-up. Windows and reports reach
// them through these accessors.

// Makes `options` build the data-table module at creation and run the
// printing set-up once the connection is known good (and its end first
// thing at destruction). Anything else in `options` stays as it is.
void AddProgramModules(TApplicationDataOptions& options);

// The data-table module of the application data module that exists now;
// null when there is none or it was built without one.
datatables::TDataAbstractData* DataAbstractData();

// The printing set-up while it is initialized; null before and after.
appdata::TPrintingSystem* PrintingSystem();
