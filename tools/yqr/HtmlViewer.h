// Writes the page of `yqr view`: one self-contained HTML file (its script, style and data
// inline; a content security policy that forbids every network request) that draws the frame
// groups of a replay on a canvas in the layout of SceneLayout, with a timeline that shows the
// banks and the pauses of the recording, play/pause, speed, and the host calls of the current
// group beside the picture.
//
// Keys: space plays and pauses, the arrow keys step, Home and End jump. A location hash of
// "#group=N" opens at the N-th group (0-based); "#probe" plays at once and writes what it showed
// into an element with the id "probe" (used by the tests in a headless browser).
#pragma once

#include <string>

#include "ReplayScenes.h"

namespace yqr {

class HtmlViewer {
  public:
    // The whole page. `title` names the replay (file name and header text).
    static std::string Page(const ReplayScenes& scenes, const std::string& title);
};

}  // namespace yqr
