// One result of the troubleshooting tool in the dialog's list: a coloured frame around the
// result's text (rich text, whose links the dialog opens) and an optional extra widget below it.
// The item's window title is its kind ("Success", "Warning", "Failure", "Info", "Hidden",
// "Unknown"); it keeps the result's line for the text report.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

#include "ui/troubleshooting/TroubleshootingTool.h"

namespace Ui {
class TroubleshootingItemWidget;
}
class QFrame;
class QLabel;
class TroubleshootingToolDlg;

class TroubleshootingItemWidget : public QWidget {
    Q_OBJECT

public:
    // The dialog must not be null (logged otherwise). The item takes the extra widget.
    TroubleshootingItemWidget(TroubleshootingToolDlg* parent, TroubleshootingTool::TroubleshootingType type,
                              const QString& userText, const QString& reportText, QWidget* widget = nullptr);
    ~TroubleshootingItemWidget() override;

    const QString& reportText() const { return _reportText; }
    QFrame* border() const;
    QLabel* label() const;

    // The frame colours of successes, warnings and failures.
    static QColor SuccessColor() { return QColor(204, 255, 204); }
    static QColor WarningColor() { return QColor(253, 249, 159); }
    static QColor FailureColor() { return QColor(247, 87, 87); }
    // Fills the widget's background with the colour.
    static void FillBackground(QWidget* widget, const QColor& color);

private:
    std::unique_ptr<Ui::TroubleshootingItemWidget> _ui;
    QString _reportText;
};
