// What a playback of the modelled banks must do, call for call: the lead-in, then one frame
// group per PlayFrame with the result PlayFrame must give.
//
//   - lead-in: bank 1 from its first group up to its first command of type 11, 13 or 14; the
//     group holding that command stays current, so its earlier commands play twice;
//   - PlayFrame plays the current group; paused, it returns 1 and stays on it; otherwise it
//     moves on, and at a bank's end swaps to the next bank (1 while there is one, 0 past the
//     last); a call that finds no group left ends the playback with 0 (so playback stops at an
//     empty bank).
#ifndef YQ_HOSTKIT_REPLAYREFERENCEPLAYER_H
#define YQ_HOSTKIT_REPLAYREFERENCEPLAYER_H

#include <string>
#include <vector>

#include "ReplaySessionModel.h"

namespace yqhost {

class ReplayReferencePlayer {
  public:
    explicit ReplayReferencePlayer(const std::vector<ReplayModelBank>& banks) : banks_(banks) {
        if (banks_.empty()) {
            ended_ = true;
            return;
        }
        EnterBank(0);
        while (framesLeft_ > 0) {
            for (const ReplayModelCommand& c : cursor_->second) {
                if (c.type == 11 || c.type == 13 || c.type == 14) return;
                leadIn_.push_back(c.call);
            }
            ++cursor_;
            --framesLeft_;
        }
    }

    const std::vector<std::string>& LeadIn() const { return leadIn_; }

    // One PlayFrame call; `calls` receives the calls it must make. Returns its result.
    int Step(bool paused, std::vector<std::string>* calls) {
        calls->clear();
        if (ended_) return 0;
        if (framesLeft_ <= 0) {
            ended_ = true;
            return 0;
        }
        for (const ReplayModelCommand& c : cursor_->second)
            calls->push_back(c.call);
        ++groupsPlayed_;
        if (paused) return 1;
        ++cursor_;
        if (--framesLeft_ > 0) return 1;
        if (bank_ + 1 >= banks_.size()) {
            ended_ = true;
            return 0;
        }
        EnterBank(bank_ + 1);
        return 1;
    }

    bool Ended() const { return ended_; }
    long long GroupsPlayed() const { return groupsPlayed_; }

  private:
    void EnterBank(size_t bank) {
        bank_ = bank;
        cursor_ = banks_[bank].groups.begin();
        framesLeft_ = static_cast<int>(banks_[bank].groups.size());
    }

    const std::vector<ReplayModelBank>& banks_;
    std::vector<std::string> leadIn_;
    size_t bank_ = 0;
    std::map<int, std::vector<ReplayModelCommand>>::const_iterator cursor_;
    int framesLeft_ = 0;
    bool ended_ = false;
    long long groupsPlayed_ = 0;
};

}  // namespace yqhost

#endif
