// The administration pages of the banner-ad database: a small state machine
// driven by the posted action word, run by the banner-ad tag in
// administration mode.
#ifndef QUORVANE_DB_ADMIN_PAGES_H_
#define QUORVANE_DB_ADMIN_PAGES_H_

#include "db/database.h"
#include "foundation/vok_string.h"
#include "vok_interface.h"

// Runs the administration page that the posted action word asks for on the
// open database *handle and appends it to pageText. Returns 0 when a page was
// written, otherwise the failure code of the step that failed (whatever was
// appended before it stays in pageText).
VOKCode RunAdminPages(VOKContext* context, VOKDatabaseHandle* handle, VOKString& pageText);

#endif  // QUORVANE_DB_ADMIN_PAGES_H_
