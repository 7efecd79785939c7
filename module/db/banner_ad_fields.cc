// The field layout of the banner-ad database.
#include "db/banner_ad_fields.h"

#include "core/vocabulary.h"

namespace names = vocabulary::banner_ad_db;

// Pairs a pointer to each field name with the field's type word. CreateFieldsOnFirstUse goes
// through the array from the start, so moving an entry changes the order in which a new database
// gets its fields.
const VOKFieldDefinition kBannerAdFields[kBannerAdFieldCount] = {
    {&names::kGroupField, 0x02060019},
    {&names::kClientField, 0x02060019},
    {&names::kAdNameField, 0x02060019},
    {&names::kActiveField, 0x02010000},
    {&names::kSalesMethodField, 0x000600FA},
    {&names::kProjectedHitsField, 0x00020000},
    {&names::kProjectedClicksField, 0x00020000},
    {&names::kStartDateField, 0x00020000},
    {&names::kEndDateField, 0x00020000},
    {&names::kHtmlCodeField, 0x00070000},
    {&names::kImpressionsField, 0x00020000},
    {&names::kClickThrusField, 0x00020000},
    {&names::kNextField, 0x00010000},
    {&names::kNextAllField, 0x00010000},
};
