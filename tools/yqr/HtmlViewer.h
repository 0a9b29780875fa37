// Writes the page of `yqr view`: one self-contained HTML file (its script, style and data
// inline; a content security policy that forbids every network request). The data is the
// ViewerData blob, deflated and written as Base64, which the page inflates with the browser's
// own DecompressionStream.
//
// The page draws each frame group on a canvas, by default in the frame of the recorded camera
// (type 17: the scene moves with it), or over the whole world; both fits leave out the
// outermost points. Wheel, drag and keys zoom and pan; hovering or clicking an item, a text or
// the camera shows its host call and fields; item names are placed only where no other label
// lies. A timeline over the ticks (also in seconds) marks bank swaps, pauses, mode changes
// (type 20) and chat lines (type 13); a click jumps there. It opens on the first group that
// draws anything, or at "#group=N" (the N-th group, 0-based); it lists its keys below the
// picture. `window.yqrView` tells a script driving the page what it shows.
#pragma once

#include <string>

#include "ViewerData.h"

namespace yqr {

class HtmlViewer {
  public:
    // The whole page. `title` names the replay (file name and header text); `tickRate` is the
    // game's ticks per second, for the times shown.
    static std::string Page(const ViewerData& data, const std::string& title, double tickRate);
};

}  // namespace yqr
