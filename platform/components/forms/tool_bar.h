// A tool bar of buttons bound to actions, with the images of an image list.
#pragma once

#include "std_controls.h"

namespace tvui {

class TImageList;

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsSeparator };

class TToolBar : public TWinControl {
public:
    TToolBar();
    ~TToolBar() override;
    void SetImages(TImageList *images);
    TImageList *GetImages() const { return Images; }
    void SetShowCaptions(bool show);

protected:
    void ControlsChanged() override;

private:
    TImageList *Images = nullptr;
};

class TToolButton : public TControl, public TActionClient {
public:
    explicit TToolButton(TToolButtonStyle style = TToolButtonStyle::tbsButton);
    TToolButtonStyle GetStyle() const { return Style; }
    void SetCaption(const std::string &caption) override;
    void SetImageIndex(int index);
    int GetImageIndex() const { return ImageIndex; }
    bool GetDown() const;
    void SetDown(bool down);
    void Click() override;
    // The layer's own: shows the image again (the bar's images changed).
    void UpdateImage();

protected:
    void ActionChanged() override;

private:
    TToolButtonStyle Style;
    int ImageIndex = -1;
    bool Syncing = false;
};

} // namespace tvui
