// A host's two callback objects that write every call they receive as one line (see
// ReplayCallFormat.h). The lead-in calls them from the module's loader thread, the frame
// groups from the host's thread; the log is locked so the host may read it from either.
#ifndef YQ_HOSTKIT_REPLAYCHECKINGHOST_H
#define YQ_HOSTKIT_REPLAYCHECKINGHOST_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRepAuxHost.h"
#include "IRepDrawHost.h"
#include "ReplayCallFormat.h"

namespace yqhost {

class ReplayCheckingHost : public IRepDrawHost, public IRepAuxHost {
  public:
    // How draw lists are written: item by item (the fields the module fills), or as a digest of
    // every byte of the `count` items the host is handed (bytes an earlier list left included).
    enum ItemsShown { kItemFields, kItemBytes };

    explicit ReplayCheckingHost(ItemsShown items = kItemFields)
        : hostThread_(std::this_thread::get_id()), itemBytes_(items == kItemBytes) {}

    // The calls received since the last Take, in order.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> calls;
        calls.swap(calls_);
        return calls;
    }
    // Calls that arrived on a thread other than the one that built this object.
    int CallsOffHostThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offHostThread_;
    }

    void OnCommand14(unsigned char n, const char* text, unsigned short length, int x, int y, int o,
                     unsigned short l, short z, int b) override {
        Log(ReplayCallFormat::Call14(n, text, length, x, y, o, l, z, b));
    }
    void OnCommand13(unsigned char n, const YQRepParams13* params, const char* text,
                     unsigned short length, unsigned short l) override {
        Log(ReplayCallFormat::Call13(n, params, text, length, l));
    }
    void OnCommand1(const char* name, int w, int h, unsigned short n) override {
        Log(ReplayCallFormat::Call1(name, w, h, n));
    }
    void OnCommand11(unsigned char count, void* items, unsigned char kind,
                     unsigned char b) override {
        Log(ReplayCallFormat::Call11(count, items, kind, b, itemBytes_));
    }
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name,
                     int zero, int* zeroValue) override {
        Log(ReplayCallFormat::Call12(count, items, kind, name, zero, zeroValue, itemBytes_));
    }
    void OnCommand4(const char* name, int zero, unsigned short value) override {
        Log(ReplayCallFormat::Call4(name, zero, value));
    }
    void OnCommand17(int x, int y, int z) override { Log(ReplayCallFormat::Call17(x, y, z)); }
    void OnCommand21(int x, int y, const void* data) override {
        Log(ReplayCallFormat::Call21(x, y, data));
    }
    void OnCommand20(int e, bool b) override { Log(ReplayCallFormat::Call20(e, b)); }

    void OnCommand22(const char* name, int n, int v, unsigned char b) override {
        Log(ReplayCallFormat::Call22(name, n, v, b));
    }
    void OnCommand23(const char* name) override { Log(ReplayCallFormat::Call23(name)); }
    void OnCommand24(const char* name, int n, int b) override {
        Log(ReplayCallFormat::Call24(name, n, b));
    }
    void OnCommand25() override { Log(ReplayCallFormat::Call25()); }

  private:
    void Log(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() != hostThread_) ++offHostThread_;
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::thread::id hostThread_;
    bool itemBytes_;
    int offHostThread_ = 0;
};

}  // namespace yqhost

#endif
