// The disks of the main window: one row of the string tree per disk, following the disk list; the
// cells' texts and images, the usage bar painted on the list's canvas, the columns' widths, the
// selection, and the short-lived cache of free-space figures that the list's cells share.
#include <algorithm>

#include "drawing_canvas.h"
#include "components/controls/window_services.h"
#include "engine_events.h"
#include "main_images.h"
#include "main_view.h"
#include "os_util.h"
#include "treegrid/header.h"
#include "treegrid/painting.h"
#include "window_layout.h"

namespace mgr {

namespace {

// Compared only in RefreshSpaceCache. With figures cached at 0 ms, a refresh at 500 ms keeps them
// and one at 1000 ms drops them.
constexpr auto kSpaceCacheLife = std::chrono::milliseconds(900);

// Takes 0xRRGGBB, so 0x102030 gives red 0x10, green 0x20 and blue 0x30; the casts cut off the
// higher bits. Alpha is fully opaque.
zendra::TZendraWebColor WebColor(uint32_t rgb) {
    return zendra::TZendraWebColor::Init(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                         static_cast<uint8_t>(rgb), 255);
}

// The component library's 0x00BBGGRR.
zendra::TZendraWebColor WebColorOfBgr(TColor bgr) {
    const auto value = static_cast<uint32_t>(bgr);
    return zendra::TZendraWebColor::Init(static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                         static_cast<uint8_t>(value >> 16), 255);
}

} // namespace

// Builds the columns and connects the tree's events to the methods below. Has to run before the
// column widths are restored or stored, as both index the columns added here.
void TfmMainView::CreateDiskList() {
    using namespace arbolix;
    stMainView.Name = "stMainView";
    stMainView.Align = tvui::TAlign::alClient;
    stMainView.SetParent(this);
    stMainView.SetImages(&ilImages);
    TATHeader &header = stMainView.Header();
    for (int i = 0; i < kDiskColumnCount; ++i) {
        TArbolixTreeColumn &column = header.Columns().Add();
        column.SetText(DiskColumn(i).Header);
        // A width of 0 in the column table leaves the tree's default in place.
        if (DiskColumn(i).Width > 0)
            column.SetWidth(DiskColumn(i).Width);
    }
    header.SetMainColumn(0);
    // The last column is the self-sizing one, which is why AutoSizeColumnsToHeader leaves it out.
    header.SetAutoSizeIndex(kDiskColumnCount - 1);
    TCustomArbolixTreeOptions &options = stMainView.TreeOptions();
    // Both option sets start from the current values, so the tree's other defaults stay on. Lines
    // and buttons are switched off because the rows form a flat list.
    options.SetSelectionOptions(options.SelectionOptions() | toMultiSelect | toFullRowSelect | toRightClickSelect);
    options.SetPaintOptions(options.PaintOptions() & ~(toShowTreeLines | toShowButtons));
    stMainView.OnGetText = [this](TBaseArbolixTree &, PArbolixNode node, TColumnIndex column, TASTTextType type,
                                  std::string &text) {
        // Requests for other kinds of text leave the string as the tree passed it.
        if (type == TASTTextType::ttNormal)
            text = DiskListText(node, column);
    };
    stMainView.OnGetImageIndex = [this](TBaseArbolixTree &, PArbolixNode node, TATImageKind kind, TColumnIndex column,
                                        bool &, int32_t &index) {
        // The disk icon belongs to the first column, and is the same whether or not the row is
        // selected.
        if (column != 0 || (kind != TATImageKind::ikNormal && kind != TATImageKind::ikSelected))
            return;
        if (TUserVolume *disk = VolumeOfNode(node))
            index = disk->IsMounted() ? imgDiskMounted : imgDiskUnmounted;
    };
    stMainView.OnAfterCellPaint = [this](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas, PArbolixNode node,
                                         TColumnIndex column, const tvui::TRect &cell) {
        if (column == dcUsage)
            PaintUsageBar(canvas, node, cell);
    };
    // Before the rows paint: the header paints after them, and both must use the fitted widths.
    stMainView.OnBeforePaint = [this](TBaseArbolixTree &, zendra::TZendraDrawingCanvas &canvas) {
        if (FAutoSizeColumns)
            AutoSizeColumnsToHeader(canvas);
    };
    // Goes through the action, so a double click does what the Properties command does.
    stMainView.OnNodeDblClick = [this](TBaseArbolixTree &, const THitInfo &) {
        if (tvui::TAction *properties = FindAction("acProperties"))
            properties->Execute();
    };
    stMainView.OnGetPopupMenu = [this](TBaseArbolixTree &, PArbolixNode, TColumnIndex, tvui::TPoint, bool &,
                                       tvui::TPopupMenu *&menu) { menu = &pmView; };
    // The tree shows its pop-up from the keyboard; the mouse's right button comes here.
    stMainView.OnContextPopup = [this](tvui::TPoint p, bool &handled) {
        // Windows reports -1, -1 when the menu was asked for from the keyboard. Leaving handled
        // unset lets the tree go on with its own pop-up.
        if (p.X == -1 && p.Y == -1)
            return;
        pmView.Popup();
        handled = true;
    };
    stMainView.OnChange = [this](TBaseArbolixTree &, PArbolixNode) { alMain.UpdateActions(); };
}

TUserVolume *TfmMainView::VolumeOfNode(arbolix::PArbolixNode node) {
    return GetNodeObjectAs<TUserVolume>(stMainView, node);
}

// Keeps the rows in step with the disk list. Notifications other than added and deleted only
// refresh the actions.
void TfmMainView::VolumeListChanged(TUserVolume *disk, TListNotification notification) {
    if (notification == lnAdded) {
        // The row carries the disk pointer as its data, which VolumeOfNode reads back. A null
        // parent makes it a top-level row, the level SelectedVolumes walks.
        stMainView.AddChild(nullptr, disk);
    } else if (notification == lnDeleted) {
        for (arbolix::PArbolixNode node = stMainView.GetFirst(); node; node = stMainView.GetNext(node))
            if (VolumeOfNode(node) == disk) {
                // The loop must end here: the node no longer exists, so GetNext could not continue
                // from it.
                stMainView.DeleteNode(node);
                break;
            }
    }
    alMain.UpdateActions();
}

// Returns the selected disks in row order, in a vector of its own, so that callers may remove
// disks while going through it. Empty when nothing is selected.
std::vector<TUserVolume *> TfmMainView::SelectedVolumes() const {
    // Only reads the rows: the tree's node data has no const accessor.
    auto &list = const_cast<mgr::TArbolixStringTree &>(stMainView);
    std::vector<TUserVolume *> selected;
    for (arbolix::PArbolixNode node = list.RootNode()->FirstChild; node; node = node->NextSibling)
        if (list.Selected(node))
            if (TUserVolume *disk = GetNodeObjectAs<TUserVolume>(list, node))
                selected.push_back(disk);
    return selected;
}

std::string TfmMainView::DiskListText(arbolix::PArbolixNode node, int column) {
    TUserVolume *disk = VolumeOfNode(node);
    if (!disk)
        return {};
    TVolumeSpace space;
    // Free space is looked up for the size column alone. A null pointer tells DiskCellText that
    // the figures are not known.
    const bool known = column == dcSize && GetVolumeSpace(*disk, space);
    return DiskCellText(*disk, column, known ? &space : nullptr, LocalTimeStamp());
}

// Draws background, filled part and percentage in that order, each over the last. Nothing is drawn
// for a disk without known space figures or when UsageBarRect gives no rectangle for the cell.
void TfmMainView::PaintUsageBar(zendra::TZendraDrawingCanvas &canvas, arbolix::PArbolixNode node,
                                const tvui::TRect &cell) {
    TUserVolume *disk = VolumeOfNode(node);
    TVolumeSpace space;
    if (!disk || !GetVolumeSpace(*disk, space) || space.Total == 0)
        return;
    const std::optional<tvui::TRect> bar = UsageBarRect(cell);
    if (!bar)
        return;
    const int percent = UsagePercent(space.Free, space.Total);
    const bool dark = FDarkMode.Applied();
    const TColor background = dark ? TDarkMode::WindowColor() : tvui::GetSysColor(tvui::COLOR_WINDOW);
    const TColor text = dark ? TDarkMode::WindowTextColor() : tvui::GetSysColor(tvui::COLOR_WINDOWTEXT);
    const TUsageGradient stops = UsageGradient(dark);

    canvas.SetFill(WebColorOfBgr(background));
    canvas.FillRect(bar->Left, bar->Top, bar->Width(), bar->Height());

    // One pixel smaller on each side, so the background shows as a thin frame around the fill. The
    // gradient starts and ends at these same edges.
    const tvui::TRect inner{bar->Left + 1, bar->Top + 1, bar->Right - 1, bar->Bottom - 1};
    zendra::TZendraLinearGradientLayer gradient;
    gradient.StartPoint = {static_cast<float>(bar->Left + 1), 0};
    gradient.EndPoint = {static_cast<float>(bar->Right - 1), 0};
    gradient.Points = {zendra::InitColorPoint(0, WebColor(stops.Start)),
                       zendra::InitColorPoint(0.5f, WebColor(stops.Middle)),
                       zendra::InitColorPoint(1, WebColor(stops.End))};
    // The gradient always spans the full bar and the clip cuts it off at the used share: at 25
    // percent of a 200-pixel inner width, the first 50 pixels show. A fuller bar therefore reaches
    // further into the later colours instead of squeezing them all in.
    canvas.SaveState();
    canvas.ClipRect(inner.Left, inner.Top, static_cast<float>(inner.Width()) * percent / 100, inner.Height());
    canvas.Canvas->FillLinearGradient(inner.Left, inner.Top, inner.Width(), inner.Height(), {}, gradient);
    canvas.RestoreState();

    // Drawn after RestoreState, or the clip would cut the text off at the end of the filled part.
    canvas.Font.Color = WebColorOfBgr(text);
    canvas.DrawTextLine(bar->Left, bar->Top, bar->Width(), bar->Height(), std::to_string(percent) + "%", 2, 5);
}

// Applies the stored widths for the current screen density. When they cannot be used, it sets a
// flag and asks for a repaint, because measuring the headers needs a canvas.
void TfmMainView::RestoreColumnWidths() {
    const std::optional<std::vector<int32_t>> widths =
        RestoredColumnWidths(FSettings.ColumnWidths, kColumnCount, GetPixelsPerInch());
    if (!widths) {
        FAutoSizeColumns = true; // measured with the list's font once it paints
        stMainView.Invalidate();
        return;
    }
    for (size_t i = 0; i < kColumnCount; ++i)
        stMainView.Header().Columns()[static_cast<int>(i)].SetWidth((*widths)[i]);
}

void TfmMainView::AutoSizeColumnsToHeader(zendra::TZendraDrawingCanvas &canvas) {
    // Cleared first, so the measuring happens once and not at each paint.
    FAutoSizeColumns = false;
    canvas.SaveState();
    arbolix::LclFontToZendraFont(canvas, stMainView.Font);
    // The margin is four times the width of "=". With 7 pixels for that sign and 40.3 for a
    // header, the sum is 40.3 + 28 + 0.5 = 68.8, cut to 68; the half makes the cast round to the
    // nearest pixel.
    const float margin = 4 * canvas.TextWidth("=");
    auto &columns = stMainView.Header().Columns();
    for (int i = 0; i + 1 < kDiskColumnCount; ++i)
        columns[i].SetWidth(static_cast<int32_t>(canvas.TextWidth(columns[i].Text()) + margin + 0.5f));
    canvas.RestoreState();
}

// Counterpart of RestoreColumnWidths: the widths are scaled with the window's pixels per inch, so
// they can be applied again on a screen of another density.
void TfmMainView::StoreColumnWidths() {
    const int ppi = GetPixelsPerInch();
    FSettings.ColumnWidths.assign(kColumnCount, 0);
    for (size_t i = 0; i < kColumnCount; ++i)
        FSettings.ColumnWidths[i] = ScaleTo96(stMainView.Header().Columns()[static_cast<int>(i)].Width(), ppi);
}

// Fills space and returns true when the figures are known; otherwise space is left as it was. A
// total of 0 counts as unknown, which also keeps it from being used as a divisor.
bool TfmMainView::GetVolumeSpace(const TUserVolume &disk, TVolumeSpace &space) {
    if (!disk.IsMounted())
        return false;
    const std::string key = disk.GetMountPoint();
    // Age is not checked here: an entry is used until RefreshSpaceCache clears the map, so cells
    // painted together show the same figures.
    if (auto cached = FSpaceCache.find(key); cached != FSpaceCache.end()) {
        space = cached->second;
        return true;
    }
    TVolumeSpace asked;
    // A failed query is not cached, so the next cell that needs the figures asks again.
    if (!GetOSUtil().GetDiskFreeSpace(key, asked.Free, asked.Total) || asked.Total == 0)
        return false;
    FSpaceCache[key] = asked;
    space = asked;
    return true;
}

void TfmMainView::RefreshSpaceCache() {
    const auto now = std::chrono::steady_clock::now();
    // A default time point means that the cache has not been started yet. Clearing does not query
    // anything; GetVolumeSpace fills the map again as disks are asked for.
    if (FSpaceCacheTime == std::chrono::steady_clock::time_point{} || now - FSpaceCacheTime >= kSpaceCacheLife) {
        FSpaceCacheTime = now;
        FSpaceCache.clear();
    }
}

// Builds a text image of the whole list, one line per disk, to be compared with the previous one.
// A disk that is not mounted starts its line with "u-", a mounted one that is 40 percent full with
// "m40", and the cell texts follow after tabs.
std::string TfmMainView::DiskListShown() {
    std::string shown;
    for (arbolix::PArbolixNode node = stMainView.GetFirst(); node; node = stMainView.GetNext(node)) {
        TUserVolume *disk = VolumeOfNode(node);
        if (!disk)
            continue;
        TVolumeSpace space;
        // The icon and the usage bar are not cell texts, so the mount state and the percentage are
        // added separately; without them a change in either would go unnoticed.
        shown += disk->IsMounted() ? 'm' : 'u';
        shown += GetVolumeSpace(*disk, space) ? std::to_string(UsagePercent(space.Free, space.Total)) : "-";
        for (int column = 0; column < kDiskColumnCount; ++column)
            shown += '\t' + DiskListText(node, column);
        shown += '\n';
    }
    return shown;
}

// Repaints only if something visible has changed, which spares the list needless redrawing. The
// cache is refreshed first, or old figures would hide a change in free space.
void TfmMainView::RefreshDiskListIfChanged() {
    RefreshSpaceCache();
    std::string shown = DiskListShown();
    if (shown == FDiskListShown)
        return;
    FDiskListShown = std::move(shown);
    stMainView.Invalidate();
}

// Repaints in any case and renders the status page as well. Storing the new list text keeps the
// next RefreshDiskListIfChanged from repainting for the same change. Space figures younger than
// kSpaceCacheLife are still reused.
void TfmMainView::RefreshView() {
    RefreshSpaceCache();
    FDiskListShown = DiskListShown();
    stMainView.Invalidate();
    RenderStatusPage();
}

} // namespace mgr
