#include "ui/common/TrayMenuButton.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

#include "ui/common/LinkLabel.h"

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
    // With the keyboard it opens its menu on Enter as on Space, not the window's default button.
    button->setAutoDefault(true);
    button->setMenu(menu);
    auto* row = dialog->findChild<QDialogButtonBox*>(QStringLiteral("ui_buttonBox"));
    QLayout* layout = dialog->layout();
    QLayout* rowParent = row != nullptr && row->parentWidget() != nullptr ? row->parentWidget()->layout() : nullptr;
    if (rowParent != nullptr) {
        // Beside the row, at its left, not in it: the row lays its buttons out again whenever one
        // joins it and shows every one of them, hidden ones (the sign-in dialog's spare Apply) too.
        auto* line = new QWidget(row->parentWidget());
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        if (QLayoutItem* replaced = rowParent->replaceWidget(row, line)) {
            delete replaced;
            lineLayout->addWidget(button);
            lineLayout->addWidget(row, 1);
            // Tab reaches it where it reads, just before the row's buttons (made last, it would
            // otherwise come after them): after the last stop that comes before the row (the
            // order is set between stops only; the window's links are stops once they follow
            // their texts).
            LinkLabel::FollowTexts(dialog);
            QWidget* before = row->previousInFocusChain();
            while (before != button && before != row && before->focusPolicy() == Qt::NoFocus) {
                before = before->previousInFocusChain();
            }
            if (before != button && before != row) {
                QWidget::setTabOrder(before, button);
            }
        } else {
            delete line;
            rowParent->addWidget(button);
        }
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        box->addWidget(button, 0, Qt::AlignLeft);
    }
    return button;
}

}  // namespace TrayMenuButton
