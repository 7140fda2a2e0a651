#pragma once

namespace server {

// The tables every database of this server holds (the services add their
// own): its companies, users and sessions, the documents, and the vehicles
// that several services share. Each statement may run again on a file an
// earlier version made.
extern const char* const ServerSchema;

} // namespace server
