/*
 * Builds the About page from its form. It shows the logo, the application name, the version and
 * the legal notice. The notice's link is routed to handleLinkActivation, which opens a local file
 * instead of the link's target. A hidden window shortcut calls dumpTheAppCore, which reports in a
 * message box whether the test dump was written.
 */
#include "ui/options/AboutDlg.h"

#include <QKeySequence>
#include <QMessageBox>
#include <QPixmap>
#include <QShortcut>
#include <QUrl>

#include "config/ConfigManager.h"
#include "ui/common/AppUtils.h"
#include "ui/common/CrashReporting.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/Prompts.h"
#include "ui_AboutDlg.h"

AboutDlg::AboutDlg(QWidget* parent) : QWidget(parent), _ui(std::make_unique<Ui::AboutDlg>()) {
    _ui->setupUi(this);
    setWindowTitle(QStringLiteral(" "));
    _ui->ui_topWidget->setPixmap(QPixmap(QStringLiteral(":/img/LoginBitmap.png")));
    _ui->ui_appNameText->setText(DisplayNames::ApplicationName());
    //: This string is in the About Dialog and the positional paramter contains the current version of the application
    _ui->ui_appVersionText->setText(tr("Version %1").arg(QString::fromLatin1(ConfigManager::VersionText())));
    //: Legal notice of the About page; %1 is the full service name, %2 the address of the third-party page
    _ui->ui_longText->setText(
        tr("MPEG Layer-3 audio coding technology licensed from Fraunhofer IIS and Thomson.  Advanced Audio Coding "
           "(AAC) is used under a license administered by Via Licensing Corporation.   %1 contains certain "
           "third-party software which requires notice and/or additional terms and conditions.  These required "
           "third-party software notices and/or additional terms and conditions are located on our <a "
           "href=\"%2\">third-party disclosure page</a>.")
            .arg(DisplayNames::FullServiceName(), QStringLiteral("http://link")));
    connect(_ui->ui_longText, &QLabel::linkActivated, this, &AboutDlg::handleLinkActivation);

    // Qt::WindowShortcut makes Ctrl+Alt+C work whenever this page's window is active, not only
    // while the page has focus.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &AboutDlg::dumpTheAppCore);

    // The word-wrapped notice is sized first, so the page's size hint includes its full height.
    // The page is then fixed at that height plus 25 pixels, while its width stays free.
    _ui->ui_longText->adjustSize();
    setFixedHeight(sizeHint().height() + 25);
    AppUtils::ShowAndPositionInCenter(this);
}

AboutDlg::~AboutDlg() = default;

void AboutDlg::handleLinkActivation(const QString& link) {
    // Any http link leads to the same local file, and the link's own address is not opened.
    // Without TheConfig there is no program folder to take the file from.
    if (!link.startsWith(QLatin1String("http://")) || TheConfig == nullptr) {
        return;
    }
    // The program folder is held as a UTF-16 string, converted here for Qt.
    const QString folder = QString::fromStdU16String(TheConfig->_executableFolder.str());
    AppUtils::OpenInBrowser(QUrl::fromLocalFile(folder + QStringLiteral("/thirdparty.html")));
}

void AboutDlg::dumpTheAppCore() {
    const bool written = AppUtils::WriteTestMinidump();
    //: Result of the hidden test crash report; %1 is "successfully" or "unsuccessfully"
    const QString text = tr("Report sent %1!").arg(written ? tr("successfully") : tr("unsuccessfully"));
    QMessageBox box(QMessageBox::Information, DisplayNames::ApplicationName(), text, QMessageBox::Ok, this);
    Prompts::Current().execMessageBox(box);
}
