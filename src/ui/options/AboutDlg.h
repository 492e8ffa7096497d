// The About page of the options dialog: name, version and the legal notice, whose third-party link
// opens the local notice file; Ctrl+Alt+C writes a test crash dump.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class AboutDlg;
}

class AboutDlg : public QWidget {
    Q_OBJECT

public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

public slots:
    // A link starting with "http://" opens "thirdparty.html" of the program's folder; others nothing.
    void handleLinkActivation(const QString& link);
    // Writes a test crash dump and says whether it was sent.
    void dumpTheAppCore();

private:
    std::unique_ptr<Ui::AboutDlg> _ui;
};
