// The texts that describe the automatic download of purchases.
#include <QObject>

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/status/DownloadStatus.h"

namespace {

QString PurchasedLastPath() {
    ZynUtf8String path;
    TheConfig->GetDownloadPurchasedLastPath(path);
    return QString::fromUtf8(path.c_str());
}

}  // namespace

QString DownloadStatus::getAutoSettingsDescription() {
    if (!TheConfig->GetDownloadPurchasedAuto()) {
        return QString();
    }
    QString location;
    const int kind = TheConfig->GetDownloadPurchasedLocation();
    switch (kind) {
        case 1:
            //: Automatic download location: the music player's automatic-add folder
            location = QObject::tr("Save to iTunes");
            break;
        case 2:
            //: Automatic download location: the user's music folder
            location = QObject::tr("Save to My Music folder");
            break;
        case 3:
            //: Automatic download location; %1 is the folder's name
            location = QObject::tr("Save to %1").arg(AppUtils::GetFolderDisplayName(PurchasedLastPath()));
            break;
        default:
            ZYN_TRACE(TRACE_ERROR, "Unknown download location: %i", kind);
            break;
    }
    return QStringLiteral(
               "%1<br/>&bull; %2<br/>&bull; %3<br/><a style=\"text-decoration: none\" href=\"#change\">%4</a>")
        //: Heading of the automatic download settings
        .arg(QObject::tr("Free and purchased music set to:"),
             //: Automatic download settings: the mode
             QObject::tr("Automatic download"), location,
             //: Link that changes the automatic download settings
             QObject::tr("Change settings"));
}

QString DownloadStatus::getAutoSettingsToolTip() {
    if (!TheConfig->GetDownloadPurchasedAuto() || TheConfig->GetDownloadPurchasedLocation() != 3) {
        return QString();
    }
    //: Tool tip of the automatic download settings; %1 is the folder's full path
    return QObject::tr("Save to %1").arg(PurchasedLastPath());
}
