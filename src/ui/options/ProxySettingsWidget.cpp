/*
 * Builds the controls of the manual proxy page from its generated form, nothing more.
 */
#include "ui/options/ProxySettingsWidget.h"

#include "ui_ProxySettingsWidget.h"

ProxySettingsWidget::ProxySettingsWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ProxySettingsWidget>()) {
    ui->setupUi(this);
}

ProxySettingsWidget::~ProxySettingsWidget() = default;
