// A one-line note beside a control that says what became of pressing it ("Your choice is
// waiting."), and that the keyboard can rest on once the control is held back: the control gives
// it the keyboard, so that the keyboard stays where the person looks instead of moving on to
// whatever follows. It is a Tab stop while it says something; while it has the keyboard its text
// is drawn in the colours of selected text, as a highlighted link is, and Enter, Return and Space
// do nothing there (they neither press the window's default button nor reach another control).
// When its text goes while it has the keyboard, the keyboard goes back to the stop before it (the
// control, once it takes presses again). A click never takes the keyboard. Plain text. GUI thread.
#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

class NoteLabel : public QLabel {
    Q_OBJECT

public:
    explicit NoteLabel(QWidget* parent = nullptr);

    // Sets the note; an empty one is no Tab stop.
    void setNote(const QString& note);
    // Gives the note the keyboard; false when it says nothing (or is hidden or disabled).
    bool takeKeyboard();
    // Keeps the room of the longest of these notes from the start, so that no note coming or going
    // moves what stands beside it or widens the window.
    void keepRoomOf(const QStringList& notes);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool keyboardHere() const;
    // The room of the longest note kept, at the label's font.
    QSize keptRoom() const;

    QStringList _kept;
};
