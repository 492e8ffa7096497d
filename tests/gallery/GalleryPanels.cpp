// The About page and the download location dialog.
#include <QDialog>

#include "Gallery.h"
#include "config/ConfigManager.h"
#include "ui/common/DownloadLocationWidget.h"
#include "ui/options/AboutDlg.h"
#include "ui/options/DownloadWidget.h"

namespace {

const gallery::Registration theAbout("about", "About page", [] { return gallery::Own(std::make_unique<AboutDlg>()); });

const gallery::Registration theLocation("download-location", "Download location dialog", [] {
    TheConfig->SetDownloadAllLocation(DownloadLocationWidget::kSelectedFolder);
    TheConfig->SetDownloadAllLastPath(ZynUtf8String("/home/someone/Music/Downloads"));
    auto tab = std::make_unique<DownloadWidget>();
    tab->downloadAllButtonClicked();
    QWidget* dialog = tab->locationDialog();
    return gallery::Shot{std::move(tab), dialog};
});

}  // namespace
