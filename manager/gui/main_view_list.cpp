// The disks of the main window: the rows follow the disk list, the selection, and the short-lived
// cache of free-space figures that the list's cells share.
#include <algorithm>

#include "main_view.h"
#include "os_util.h"

namespace mgr {

namespace {

constexpr auto kSpaceCacheLife = std::chrono::milliseconds(900);

} // namespace

void TfmMainView::VolumeListChanged(TUserVolume *disk, TListNotification notification) {
    if (notification == lnDeleted)
        std::erase(FSelection, disk);
    Invalidate();
}

std::vector<TUserVolume *> TfmMainView::SelectedVolumes() const {
    std::vector<TUserVolume *> selected;
    for (const auto &disk : FVolumes)
        if (std::find(FSelection.begin(), FSelection.end(), disk.get()) != FSelection.end())
            selected.push_back(disk.get());
    return selected;
}

void TfmMainView::SelectVolumes(const std::vector<TUserVolume *> &disks) {
    FSelection = disks;
    alMain.UpdateActions();
}

bool TfmMainView::GetVolumeSpace(const TUserVolume &disk, TVolumeSpace &space) {
    if (!disk.IsMounted())
        return false;
    const std::string key = disk.GetMountPoint();
    if (auto cached = FSpaceCache.find(key); cached != FSpaceCache.end()) {
        space = cached->second;
        return true;
    }
    TVolumeSpace asked;
    if (!GetOSUtil().GetDiskFreeSpace(key, asked.Free, asked.Total) || asked.Total == 0)
        return false;
    FSpaceCache[key] = asked;
    space = asked;
    return true;
}

void TfmMainView::RefreshSpaceCache() {
    const auto now = std::chrono::steady_clock::now();
    if (FSpaceCacheTime == std::chrono::steady_clock::time_point{} || now - FSpaceCacheTime >= kSpaceCacheLife) {
        FSpaceCacheTime = now;
        FSpaceCache.clear();
    }
}

void TfmMainView::RefreshView() {
    RefreshSpaceCache();
    Invalidate();
    RenderStatusPage();
}

} // namespace mgr
