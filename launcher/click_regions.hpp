#pragma once
// The clickable rectangles of the launcher page, in device-independent pixels of the
// 880 x 600 client area, and the hit test over them.
#include <vector>

namespace velko3::launcher {

enum RegionId : int {
    kRegionNone = 0,
    kRegionBrowse = 1,
    kRegionRendererHd = 2,
    kRegionRendererClassic = 3,
    kRegionAspectWide = 4,
    kRegionAspectClassic = 5,
    kRegionWindowed = 6,
    kRegionFullscreen = 7,
    kRegionOpenSaves = 8,
    kRegionOpenLogs = 9,
    kRegionControls = 10,
    kRegionRebuild = 11,
    kRegionPlay = 12,
    kRegionOverlayClose = 13,
};

struct ClickRegion {
    int id = kRegionNone;
    float left = 0, top = 0, right = 0, bottom = 0;
};

// The regions of the page in list order; while the controls overlay is shown only its
// "Close" button.
std::vector<ClickRegion> page_click_regions(bool overlay_shown);
// The rectangle of a region of the page (the overlay's "Close" included).
ClickRegion click_region(int id);
// Id of the first region that holds the point, edges included; 0 when none does.
int hit_test_regions(const std::vector<ClickRegion>& regions, float x, float y);

}  // namespace velko3::launcher
