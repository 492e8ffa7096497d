#include "ui/common/TrayMenuButton.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>

namespace TrayMenuButton {

QPushButton* Find(const QDialog* dialog) {
    return dialog != nullptr ? dialog->findChild<QPushButton*>(QLatin1String(kObjectName)) : nullptr;
}

QPushButton* Attach(QDialog* dialog, QMenu* menu) {
    if (dialog == nullptr || menu == nullptr) {
        return nullptr;
    }
    if (QPushButton* existing = Find(dialog)) {
        return existing;
    }
    //: The button that opens the program's menu (Options, Help, Quit...) when the desktop shows no tray icon
    auto* button = new QPushButton(QCoreApplication::translate("MainWindow", "&Menu"), dialog);
    button->setObjectName(QLatin1String(kObjectName));
    button->setAutoDefault(false);
    button->setMenu(menu);
    if (auto* row = dialog->findChild<QDialogButtonBox*>(QStringLiteral("ui_buttonBox"))) {
        // The help role sits at the far left of the row on every desktop. Laying the row out again
        // shows every button: the hidden ones (the sign-in dialog's spare Apply) are hidden again.
        QList<QAbstractButton*> hidden;
        for (QAbstractButton* existing : row->buttons()) {
            if (existing->isHidden()) {
                hidden.append(existing);
            }
        }
        row->addButton(button, QDialogButtonBox::HelpRole);
        for (QAbstractButton* existing : hidden) {
            existing->hide();
        }
    } else if (auto* layout = qobject_cast<QBoxLayout*>(dialog->layout())) {
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    return button;
}

}  // namespace TrayMenuButton
