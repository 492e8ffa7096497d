/*
 * Builds one result item of the troubleshooting dialog from its form. The constructor trims and
 * sets the label's rich text and routes its links to the dialog. It then places the optional extra
 * widget inside the bordered frame and sets the window title and frame colour from the result
 * kind.
 */
#include "ui/troubleshooting/TroubleshootingItemWidget.h"

#include <QPalette>
#include <QRegularExpression>

#include "base/Trace.h"
#include "ui/troubleshooting/TroubleshootingToolDlg.h"
#include "ui_TroubleshootingItemWidget.h"

TroubleshootingItemWidget::TroubleshootingItemWidget(TroubleshootingToolDlg* parent,
                                                     TroubleshootingTool::TroubleshootingType type,
                                                     const QString& userText, const QString& reportText,
                                                     QWidget* widget)
    : QWidget(parent), _ui(std::make_unique<Ui::TroubleshootingItemWidget>()), _reportText(reportText) {
    TRACE_ASSERT(parent != NULL);
    _ui->setupUi(this);
    if (!userText.isEmpty()) {
        _ui->ui_label->setTextFormat(Qt::RichText);
        // The error lists end with a line break, which would only add an empty line to the item.
        static const QRegularExpression trailingBreaks(QStringLiteral("(\\s|<br\\s*/?>)+$"));
        // Trailing spaces and breaks are cut from a copy, so "Done<br/>\n" shows as "Done".
        _ui->ui_label->setText(QString(userText).remove(trailingBreaks));
        if (parent != nullptr) {
            connect(_ui->ui_label, &QLabel::linkActivated, parent, &TroubleshootingToolDlg::onLinkClicked);
        }
    } else {
        _ui->ui_label->hide();
    }
    if (widget != nullptr) {
        // Adding the widget to the layout reparents it into the frame, so the item deletes it.
        _ui->ui_borderLayout->addWidget(widget);
    }
    switch (type) {
        case TroubleshootingTool::Success:
            setWindowTitle(QStringLiteral("Success"));
            FillBackground(_ui->ui_border, SuccessColor());
            break;
        case TroubleshootingTool::Warning:
            setWindowTitle(QStringLiteral("Warning"));
            FillBackground(_ui->ui_border, WarningColor());
            break;
        case TroubleshootingTool::Failure:
            setWindowTitle(QStringLiteral("Failure"));
            FillBackground(_ui->ui_border, FailureColor());
            break;
        // Info and unknown kinds keep the form's default background.
        case TroubleshootingTool::Info:
            setWindowTitle(QStringLiteral("Info"));
            break;
        case TroubleshootingTool::Hidden:
            setWindowTitle(QStringLiteral("Hidden"));
            // A hidden item is still built, so its report text stays available.
            setVisible(false);
            break;
        default:
            setWindowTitle(QStringLiteral("Unknown"));
            break;
    }
}

// Defined here, where the form type is complete, as the unique_ptr needs it to destroy the form.
TroubleshootingItemWidget::~TroubleshootingItemWidget() = default;

void TroubleshootingItemWidget::FillBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without auto-fill, a child widget such as the frame does not paint its palette's Window
    // colour.
    widget->setAutoFillBackground(true);
}

QFrame* TroubleshootingItemWidget::border() const { return _ui->ui_border; }

QLabel* TroubleshootingItemWidget::label() const { return _ui->ui_label; }
