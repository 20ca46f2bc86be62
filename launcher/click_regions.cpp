/*
 * Keeps the fixed table of clickable rectangles and answers which of them are active and which one
 * holds a point. A caller takes the list for the current page state and passes it to the hit test.
 */
#include "launcher/click_regions.hpp"

#include <array>

namespace velko3::launcher {
namespace {

// The overlay's entry must stay last: page_click_regions cuts off the final element to get the
// page without overlay.
constexpr std::array<ClickRegion, 13> kRegions = {{
    {kRegionBrowse, 692, 128, 824, 164},
    {kRegionRendererHd, 160, 232, 294, 264},
    {kRegionRendererClassic, 298, 232, 412, 264},
    {kRegionAspectWide, 558, 232, 694, 264},
    {kRegionAspectClassic, 698, 232, 824, 264},
    {kRegionWindowed, 160, 276, 294, 308},
    {kRegionFullscreen, 298, 276, 412, 308},
    {kRegionOpenSaves, 558, 276, 688, 308},
    {kRegionOpenLogs, 698, 276, 824, 308},
    {kRegionControls, 36, 522, 156, 566},
    {kRegionRebuild, 168, 522, 288, 566},
    {kRegionPlay, 564, 520, 844, 568},
    {kRegionOverlayClose, 670, 110, 770, 144},
}};

}  // namespace

std::vector<ClickRegion> page_click_regions(bool overlay_shown) {
    if (overlay_shown) return {click_region(kRegionOverlayClose)};
    return {kRegions.begin(), kRegions.end() - 1};
}

// An unknown id gives the default region: kRegionNone with an empty rectangle at 0, 0.
ClickRegion click_region(int id) {
    for (const ClickRegion& region : kRegions) {
        if (region.id == id) return region;
    }
    return {};
}

int hit_test_regions(const std::vector<ClickRegion>& regions, float x, float y) {
    for (const ClickRegion& r : regions) {
        if (r.left <= x && x <= r.right && r.top <= y && y <= r.bottom) return r.id;
    }
    return kRegionNone;
}

}  // namespace velko3::launcher
