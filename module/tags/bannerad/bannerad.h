// The banner-ad tag (display, statistics, administration) and its
// click-through action, as the entry point calls them.
#ifndef QUORVANE_TAGS_BANNERAD_BANNERAD_H_
#define QUORVANE_TAGS_BANNERAD_BANNERAD_H_

#include "vok_interface.h"

class VOKString;

// Handles one banner-ad tag: reads its parameters, opens the banner-ad
// database (defining its fields on first use) and runs the mode's handler.
// Appends the tag's HTML to pageText. Returns 0 or a failure code.
VOKCode ProcessBannerAdTag(VOKContext* context, VOKString& pageText);

// Handles one click on a rewritten ad link: counts the click and leaves a
// complete HTTP response head (302 to the advertiser, or 404 for a link that
// is not valid) in pageText. Returns 0 or a failure code.
VOKCode ProcessBannerAdAction(VOKContext* context, VOKString& pageText);

#endif  // QUORVANE_TAGS_BANNERAD_BANNERAD_H_
