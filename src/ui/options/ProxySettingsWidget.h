// The manual proxy page of the options dialog. It holds controls only: the dialog keeps it hidden,
// nothing is connected to it, and it neither reads nor writes a preference (every request takes its
// proxy from the system proxy resolver).
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class ProxySettingsWidget;
}

class ProxySettingsWidget : public QWidget {
    Q_OBJECT

public:
    explicit ProxySettingsWidget(QWidget* parent = nullptr);
    ~ProxySettingsWidget() override;

private:
    std::unique_ptr<Ui::ProxySettingsWidget> ui;
};
