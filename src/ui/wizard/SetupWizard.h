// The first-run setup wizard: thirteen modal pages (WizardPage) run one after the other by this
// controller, which follows each page's Back and Next answers through the page graph, passes over
// skipped pages and reports how the run ended.
//
// The owner (the main window) makes the wizard with its start page, connects startPeer() and
// stopPeer(bool), calls exec() and then reads postSignInAction(). GUI thread.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <set>

class QWidget;
class WizardPage;

class SetupWizard : public QObject {
    Q_OBJECT

public:
    // The pages; the number is the page's key in the wizard.
    enum PageId {
        IntroPage = 0,
        ClientLoginPage = 1,
        TaskPage = 2,
        DownloadLocationPage = 3,
        DownloadContentPage = 4,
        MusicSharingPage = 5,
        PlaylistsPage = 6,
        ScanningPage = 7,
        ScanResultsPage = 8,
        EducationPage = 9,
        UploadingPage = 10,
        SyncPage = 11,
        FinalPage = 12,
    };
    Q_ENUM(PageId)
    static constexpr int kPageCount = 13;

    // Makes the page of an id for the wizard (which owns it), or null when there is none.
    using PageFactory = std::function<WizardPage*(SetupWizard& wizard, int id)>;
    // Runs a page that has been entered and shown until it closes; returns its QDialog::DialogCode.
    using PageRunner = std::function<int(WizardPage& page)>;

    // The program's pages.
    static PageFactory DefaultPageFactory();
    // The runner every wizard uses: the page's modal exec unless a test installed its own (null
    // puts the modal exec back).
    static void InstallPageRunner(PageRunner runner);

    // A start outside the page ids logs an assertion failure and starts at IntroPage.
    SetupWizard(QWidget* parent, int start, const PageFactory& factory = DefaultPageFactory());
    ~SetupWizard() override;

    // Runs the pages from the start page: 1 when the chain ended normally, 0 when the user closed a
    // page (or cancel() did) or a page was missing.
    int exec();

    // What the run asks the owner to do next: 0 nothing, 1 the upload setup was completed, 2
    // download the free and purchased music, 3 download the whole library. 0 until a page sets it,
    // and 0 after every way out but a normal end.
    int postSignInAction() const { return _postSignInAction; }
    void setPostSignInAction(int action) { _postSignInAction = action; }

    // A skipped page is never shown: navigation passes through it with its stored answers.
    void skipPage(int id) { _skippedPages.insert(id); }
    const std::set<int>& skippedPages() const { return _skippedPages; }

    int startPage() const { return _startPage; }
    // The page being shown; null outside exec.
    WizardPage* currentPage() const { return _currentPage; }
    // The page of an id, or null.
    WizardPage* page(int id) const;

    // Closes the page being shown without the exit question, which ends exec with 0 (for the
    // program's end while the wizard runs). Nothing outside exec.
    void cancel();

signals:
    // Relays of the download content page's and the uploading page's requests.
    void startPeer();
    void stopPeer(bool resetDb);

private:
    // Makes the page current, enters and shows it, and runs it; its DialogCode.
    int runPage(WizardPage* page, bool hideBack);
    int endRun(int result);

    int _startPage = IntroPage;
    WizardPage* _currentPage = nullptr;
    std::map<int, WizardPage*> _pages;
    int _postSignInAction = 0;
    std::set<int> _skippedPages;
};
