// The banner-ad database's fields and their type words, written apart from
// the module's table (db/banner_ad_fields.cc): the banner-ad tag's test
// checks that table against this one, and host-side tests and benchmarks
// use it for realistic records without the module's code.
#ifndef QUORVANE_TESTS_SUPPORT_BANNER_AD_LAYOUT_H_
#define QUORVANE_TESTS_SUPPORT_BANNER_AD_LAYOUT_H_

#include <cstdint>
#include <utility>

namespace vok_test {

inline constexpr std::pair<const char*, uint32_t> kBannerAdLayout[] = {
    {"Group", 0x02060019},
    {"Client", 0x02060019},
    {"Ad Name", 0x02060019},
    {"Active", 0x02010000},
    {"Sales Method", 0x000600FA},
    {"Projected Hits", 0x00020000},
    {"Projected Clicks", 0x00020000},
    {"Start Date", 0x00020000},
    {"End Date", 0x00020000},
    {"HTML Code", 0x00070000},
    {"Impressions", 0x00020000},
    {"Click Thrus", 0x00020000},
    {"Next", 0x00010000},
    {"Next All", 0x00010000},
};

}  // namespace vok_test

#endif  // QUORVANE_TESTS_SUPPORT_BANNER_AD_LAYOUT_H_
