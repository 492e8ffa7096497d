// The setup wizard's thirteen pages; the scan results page for a folder source and for a player's
// library.
#include <QMetaEnum>

#include <string>

#include "Gallery.h"
#include "config/ConfigManager.h"
#include "ui/SetupWizard.h"
#include "ui/WizardPage.h"

namespace {

gallery::Shot Page(int id, int musicSource) {
    TheConfig->SetMusicFilesSharing(musicSource);
    auto wizard = std::make_unique<SetupWizard>(nullptr, id);
    WizardPage* page = wizard->page(id);
    if (page != nullptr) {
        page->enterPage();
    }
    return gallery::Shot{std::move(wizard), page};
}

const bool theWizardPages = [] {
    const QMetaEnum pages = QMetaEnum::fromType<SetupWizard::PageId>();
    for (int id = 0; id < SetupWizard::kPageCount; ++id) {
        const std::string key = pages.valueToKey(id);
        const std::string name = "wizard-" + std::to_string(id < 10 ? 0 : 1) + std::to_string(id % 10) + "-" + key;
        if (id == SetupWizard::ScanResultsPage) {
            gallery::Registration(name + "-folders", "Setup wizard: " + key + " for folders", [id] { return Page(id, 0); });
            gallery::Registration(name + "-player", "Setup wizard: " + key + " for a player's library",
                                  [id] { return Page(id, 3); });
        } else {
            gallery::Registration(name, "Setup wizard: " + key, [id] { return Page(id, 0); });
        }
    }
    return true;
}();

}  // namespace
