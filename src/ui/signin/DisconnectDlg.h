// The error panels that the sign-in widget shows after a failed sign-in: a title, a body and, on
// the owner's sign-in button, "Retry". The subclasses fill the body for one kind of failure; some
// also take over the owner's extra button to lead to a web page. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Ui {
class DisconnectDlg;
}

class DisconnectDlg : public QWidget {
    Q_OBJECT

public:
    // A given retry button reads "Retry" and, its other click connections dropped, emits
    // retryClicked.
    DisconnectDlg(QWidget* parent, const QString& title, QPushButton* retryButton);
    ~DisconnectDlg() override;

signals:
    void retryClicked();

protected:
    // Adds a word-wrapped rich-text label to the body; its links are reported, not followed.
    QLabel* addTextLabel(const QString& text);
    // Makes a given extra button read the text and, its other click connections dropped, run only
    // the action when clicked; then shows it.
    void takeExtraButton(QPushButton* button, const QString& text, std::function<void()> action);

private:
    std::unique_ptr<Ui::DisconnectDlg> _ui;
};

// One text, whose links open in the browser. A non-empty link template gets the current
// language's query code for its %1 and then stands for the text's %1.
class DisconnectBasicTextDlg : public DisconnectDlg {
    Q_OBJECT

public:
    DisconnectBasicTextDlg(const QString& text, const QString& title, QWidget* parent, QPushButton* retryButton,
                           const QString& linkTemplate = QString());
};

// The account may not use the service yet: leads to the web music player.
class DisconnectNotOnServiceDlg : public DisconnectDlg {
    Q_OBJECT

public:
    DisconnectNotOnServiceDlg(QWidget* parent, QPushButton* retryButton, QPushButton* extraButton);

public slots:
    void showBrisko();
};

// Too many accounts have used this computer: leads to the help page.
class DisconnectTooManyAccountsDlg : public DisconnectDlg {
    Q_OBJECT

public:
    DisconnectTooManyAccountsDlg(QWidget* parent, QPushButton* retryButton);

public slots:
    void showHelp();
};

// The account has authorised its limit of devices: leads to the device settings page.
class DisconnectTooManyMachinesDlg : public DisconnectDlg {
    Q_OBJECT

public:
    DisconnectTooManyMachinesDlg(QWidget* parent, QPushButton* retryButton, QPushButton* extraButton);

public slots:
    void manageDevicesButtonClicked();
};
