// Administration pages until the real pages are built: every request gets an
// empty page.
#include "tags/bannerad/admin_pages.h"

VOKCode RunAdminPages(VOKContext*, VOKDatabaseHandle*, VOKString&) { return kVOKOk; }
