// The status line of a status panel: a link label that can keep the room of the longest texts it
// may show, so that what lies below the panel stays where it is whichever text it shows. The room
// is the height the tallest of those texts takes at the width the line is given. GUI thread.
#pragma once

#include <QHash>
#include <QStringList>

#include <memory>

#include "ui/common/LinkLabel.h"

class QLabel;

class StatusLineLabel : public LinkLabel {
    Q_OBJECT

public:
    explicit StatusLineLabel(QWidget* parent = nullptr);
    ~StatusLineLabel() override;

    // The texts (rich text, as the line shows them) whose room the line keeps; none keeps none.
    void setRoomTexts(const QStringList& texts);
    const QStringList& roomTexts() const { return _roomTexts; }

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The height the tallest room text takes at that width.
    int roomHeight(int width) const;

    QStringList _roomTexts;
    // Measures the room texts as the line would lay them out; made when first needed.
    mutable std::unique_ptr<QLabel> _measure;
    mutable QHash<int, int> _roomByWidth;
};
