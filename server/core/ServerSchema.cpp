/*
 * Defines the tables the services share as one string of SQL statements, with nothing executed
 * here. Each statement creates its table only if the name is still free, so running the text again
 * leaves existing tables and their rows alone. For the same reason a column added to a statement
 * here does not reach a file that already has that table; that takes a separate ALTER TABLE.
 */
#include "ServerSchema.h"

namespace server {

// Other code relies on these names: holdsCatalogue looks for the meta table and its 'demo-loaded'
// key, and checkSession joins sessions to users and companies, so a session whose user row is gone
// counts as not found. Session times are Unix seconds: with a 30-minute timeout, a session last
// used 1800 seconds ago still passes and one at 1801 is refused. Usernames differing only in ASCII
// letter case collide. SQLite enforces the REFERENCES clauses only on connections with foreign
// keys switched on.
const char* const ServerSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS manufacturers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  website TEXT NOT NULL DEFAULT '',
  address1 TEXT NOT NULL DEFAULT '',
  address2 TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  country TEXT NOT NULL DEFAULT '',
  postal_code TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  fax TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  fit_guide INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS companies (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  manufacturer_id INTEGER NOT NULL REFERENCES manufacturers(id)
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password TEXT NOT NULL,
  can_edit INTEGER NOT NULL DEFAULT 1
);
-- Shared by the product, document and vehicle services.
CREATE TABLE IF NOT EXISTS makes (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS models (
  id INTEGER PRIMARY KEY,
  make_id INTEGER NOT NULL REFERENCES makes(id),
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS body_types (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS vehicles (
  id INTEGER PRIMARY KEY,
  make_id INTEGER NOT NULL REFERENCES makes(id),
  model_id INTEGER NOT NULL REFERENCES models(id),
  year INTEGER NOT NULL,
  body_type_id INTEGER NOT NULL REFERENCES body_types(id),
  trim TEXT NOT NULL DEFAULT '',
  publish INTEGER NOT NULL DEFAULT 1,
  deleted INTEGER NOT NULL DEFAULT 0,
  right_hand_drive INTEGER NOT NULL DEFAULT 0,
  default_trim INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  updated TEXT NOT NULL
);
-- A product fits a vehicle; each Integration Solution it brings is one row
-- with that attribute group, and an association without one has group -1.
CREATE TABLE IF NOT EXISTS vehicle_products (
  vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),
  product_id INTEGER NOT NULL,
  attribute_group_id INTEGER NOT NULL DEFAULT -1,
  PRIMARY KEY (vehicle_id, product_id, attribute_group_id)
);
-- Pictures and PDF documents, found by type and file name or by id.
CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  content BLOB NOT NULL,
  created TEXT NOT NULL,
  UNIQUE (type, file_name)
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0
);
)sql";

} // namespace server
