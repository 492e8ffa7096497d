// One page of the setup wizard: a fixed-size modal dialog with the banner, the page title, the
// page's own form in the central layout and the Back, bonus and next buttons. The wizard
// (SetupWizard) owns its pages and asks each where Back and Next lead. GUI thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>

class QMessageBox;
class QPushButton;
class QVBoxLayout;
class SetupWizard;

namespace Ui {
class WizardPage;
}

class WizardPage : public QDialog {
    Q_OBJECT

public:
    // Bits of the constructor's flags.
    enum ButtonFlag {
        BackButton = 1,
        NextButton = 2,    // the next button always exists; pages that read "Next" pass it
        FinishButton = 4,  // the next button reads "Finish"
        BonusButton = 8,   // a third button, without text until the page gives it one
    };

    // The fixed size of every page.
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 450;

    WizardPage(SetupWizard* wizard, const QString& title, int flags);
    ~WizardPage() override;

    // Where Back and Next lead: a SetupWizard::PageId, or -1 to end the wizard.
    virtual int prevPage() = 0;
    virtual int nextPage() = 0;
    // Called every time the page is entered, before it is shown.
    virtual void enterPage() {}
    // Called by the Next handling before the page closes; false keeps the page open. Pages store
    // their input here.
    virtual bool canLeavePage() { return true; }
    // The widget that takes the keyboard when the page is entered: the first input of the page's
    // form in tab order (a checked radio button before its unchecked siblings), or null when the
    // form has none.
    virtual QWidget* firstInput() const;

    // Called by the wizard on every entry, once the page is shown. Pages are reused, so a button
    // clicked on an earlier visit (Back, "Add folder") would still hold the focus and take Enter:
    // here the next button becomes the one default button, no other button takes Enter for
    // itself, and the focus goes to the first input (else to the next button).
    void prepareKeyboard();
    // Called by the wizard once the page is built: the page's forms and the widgets nested in them
    // keep no margins of their own, so that every page indents its content by the same margin.
    void unifyContentMargins();

    QPushButton* backButton() const { return _backButton; }
    QPushButton* nextButton() const { return _nextButton; }
    QPushButton* bonusButton() const { return _bonusButton; }
    bool backRequested() const { return _backRequested; }
    bool nextRequested() const { return _nextRequested; }
    SetupWizard* wizard() const { return _wizard; }

    QString title() const;
    void setTitle(const QString& title);

    // Closes the page as Rejected without the exit question (the program is ending); an exit
    // question that is open goes too, as nobody is left to answer it.
    void closeWithoutQuestion();

signals:
    // Pages that start or stop the transfer engine emit these; the wizard relays them.
    void startPeer();
    void stopPeer(bool resetDb);

public slots:
    // The close request (close button or Escape): asks whether to exit the wizard.
    void reject() override;
    // Shows the page centred on the screen.
    virtual void showPage();
    virtual void backButtonClicked();
    // Leaves the page forward when canLeavePage allows it.
    virtual void nextButtonClicked();
    virtual void bonusButtonClicked() {}

protected:
    // Where the page puts its own form.
    QVBoxLayout* centralLayout() const;
    // A new widget in the central layout for the page's generated form (its setupUi).
    QWidget* addForm();
    // Ends the page as the Back button does, without asking anything.
    void leaveBackward();
    // Ends the page as the Next button does when canLeavePage allows it; true when it left.
    bool leaveForward();

private:
    std::unique_ptr<Ui::WizardPage> _ui;
    QPushButton* _backButton = nullptr;
    QPushButton* _nextButton = nullptr;
    QPushButton* _bonusButton = nullptr;
    bool _backRequested = false;
    bool _nextRequested = false;
    SetupWizard* _wizard;
    // "Do you really want to exit?" while it is open.
    QPointer<QMessageBox> _exitQuestion;
};
