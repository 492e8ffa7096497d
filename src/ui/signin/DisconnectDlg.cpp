#include "ui/signin/DisconnectDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

#include "ui/common/AppUtils.h"
#include "ui/common/DisplayNames.h"
#include "ui/common/LinkLabel.h"
#include "ui_DisconnectDlg.h"

namespace {

// Drops whatever a click of the button did so far (another panel's action, the owner's handling).
void DropClickConnections(QPushButton* button) {
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
}

}  // namespace

DisconnectDlg::DisconnectDlg(QWidget* parent, const QString& title, QPushButton* retryButton)
    : QWidget(parent), _ui(std::make_unique<Ui::DisconnectDlg>()) {
    _ui->setupUi(this);
    _ui->ui_titleText->setText(title);
    if (retryButton != nullptr) {
        //: Label for a button which retries login
        retryButton->setText(tr("Retry"));
        DropClickConnections(retryButton);
        connect(retryButton, &QAbstractButton::clicked, this, &DisconnectDlg::retryClicked);
    }
}

DisconnectDlg::~DisconnectDlg() = default;

QLabel* DisconnectDlg::addTextLabel(const QString& text) {
    auto* label = new LinkLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setText(text);
    _ui->ui_centralLayout->addWidget(label);
    return label;
}

void DisconnectDlg::takeExtraButton(QPushButton* button, const QString& text, std::function<void()> action) {
    if (button == nullptr) {
        return;
    }
    DropClickConnections(button);
    button->setText(text);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    button->show();
}

DisconnectBasicTextDlg::DisconnectBasicTextDlg(const QString& text, const QString& title, QWidget* parent,
                                               QPushButton* retryButton, const QString& linkTemplate)
    : DisconnectDlg(parent, title, retryButton) {
    QString body = text;
    if (!linkTemplate.isEmpty()) {
        body = body.arg(AppUtils::GetLocalizedWendlowUrl(linkTemplate).toHtmlEscaped());
    }
    QLabel* label = addTextLabel(body);
    connect(label, &QLabel::linkActivated, this, [](const QString& link) { AppUtils::OpenInBrowser(QUrl(link)); });
}

DisconnectNotOnServiceDlg::DisconnectNotOnServiceDlg(QWidget* parent, QPushButton* retryButton,
                                                     QPushButton* extraButton)
    : DisconnectDlg(parent,
                    //: Title of the panel for an account that has not signed in to the web music player yet; %1 is the
                    //: service name
                    tr("Please visit the %1 music player").arg(DisplayNames::ServiceName()), retryButton) {
    //: %1 is the service name, %2 the application name
    addTextLabel(tr("Please sign in to the %1 music player on the web before using %2.")
                     .arg(DisplayNames::ServiceName(), DisplayNames::ApplicationName()));
    //: %1 is the application name
    addTextLabel(tr("If you've already signed in on the web, please be sure to sign in to %1 with the same Vantor "
                    "Account.")
                     .arg(DisplayNames::ApplicationName()));
    //: Button that opens the web music player
    takeExtraButton(extraButton, tr("Go to music player"), [this] { showBrisko(); });
}

void DisconnectNotOnServiceDlg::showBrisko() { AppUtils::OpenMusicPlayer(0); }

DisconnectTooManyAccountsDlg::DisconnectTooManyAccountsDlg(QWidget* parent, QPushButton* retryButton)
    : DisconnectDlg(parent,
                    //: Title of the panel shown when a third account tries to sign in on this computer
                    tr("Only two accounts can be used per computer"), retryButton) {
    //: Both %1 and %2 are the application name
    addTextLabel(tr("Two accounts were previously used to sign in to %1 on this computer.  Only two Vantor accounts "
                    "can be used per computer with %2.")
                     .arg(DisplayNames::ApplicationName(), DisplayNames::ApplicationName()));
    //: The link opens the help page about accounts per computer
    QLabel* help = addTextLabel(tr("Visit our <a href=\"#help\">help page</a> for more information."));
    connect(help, &QLabel::linkActivated, this, &DisconnectTooManyAccountsDlg::showHelp);
}

void DisconnectTooManyAccountsDlg::showHelp() {
    AppUtils::OpenInBrowser(AppUtils::GetHelpUrl(AppUtils::kHelpTooManyAccounts));
}

DisconnectTooManyMachinesDlg::DisconnectTooManyMachinesDlg(QWidget* parent, QPushButton* retryButton,
                                                           QPushButton* extraButton)
    : DisconnectDlg(parent,
                    //: Title of the panel shown when the account has authorized its limit of devices
                    tr("Unable to authorize this computer"), retryButton) {
    //: %1 is the service name
    addTextLabel(tr("%1 allows you to authorize ten devices for use with your music library and you've reached this "
                    "limit.  To authorize this computer, please deauthorize one of your other devices.")
                     .arg(DisplayNames::ServiceName()));
    //: Button that opens the device settings page of the web music player
    takeExtraButton(extraButton, tr("Go to manage my devices"), [this] { manageDevicesButtonClicked(); });
}

void DisconnectTooManyMachinesDlg::manageDevicesButtonClicked() { AppUtils::OpenMusicPlayer(1); }
