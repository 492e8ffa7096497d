// Shared set-up of the sign-in tests: a configuration in memory, the browser seam recording what
// would open, the autostart folder in the scratch folder, and a counter of interactive sign-in
// requests (the session's part is played by emitting loginAttemptComplete).
#pragma once

#include <QLabel>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <string>
#include <vector>

#include "ScopedEnvironment.h"
#include "UiTestSupport.h"
#include "base/GlobalSignals.h"
#include "base/SignalSlot.h"
#include "base/qt/QTMainEventLoop.h"
#include "ui/common/AppUtils.h"
#include "ui/common/UiResources.h"

namespace uitest {

// Counts loginInteractive as the session would receive it (on the GUI loop here).
class InteractiveRequests {
public:
    InteractiveRequests() {
        _connectors.Connect<Connector0>(TheAccountSessionSignals.loginInteractive, &InteractiveRequests::Received);
    }
    ~InteractiveRequests() { _connectors.DisconnectAll(); }
    int Count() {
        DeliverQueued();
        return _count;
    }

private:
    void Received() { ++_count; }

    int _count = 0;
    ConnectorGroup<InteractiveRequests> _connectors{this, QTMainEventLoop::Instance()};
};

class LoginTest : public ConfigTest {
protected:
    LoginTest() {
        InitUiResources();
        environment.Set("XDG_CONFIG_HOME", folder / "config");
        PlaceProgram(config, folder / "program");
        AppUtils::SetBrowserOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~LoginTest() override { AppUtils::SetBrowserOpener(nullptr); }

    // The session's answer, delivered as it would arrive from the session's thread.
    static void Answer(AccountSessionSignals::LoginResult result, bool willRetry = false) {
        EmitSignal2(TheAccountSessionSignals.loginAttemptComplete, result, willRetry);
        DeliverQueued();
    }
    void StoreAccount(const std::string& name, const std::string& password) {
        ASSERT_TRUE(config.SetUsername(ZynUtf8String(name)));
        ASSERT_TRUE(config.SetAccountSettings(ZynUtf8String(password)));
    }
    std::string StoredUsername() {
        ZynUtf8String value;
        config.GetUsername(value);
        return std::string(value.c_str(), value.length());
    }
    std::string StoredPassword() {
        ZynUtf8String value;
        config.GetAccountSettings(value);
        return std::string(value.c_str(), value.length());
    }
    // The first link of the label's text, as the label itself reads it from the rich text.
    static QString LinkOf(const QLabel* label) {
        QTextDocument document;
        document.setHtml(label->text());
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                if (fragment.fragment().charFormat().isAnchor()) {
                    return fragment.fragment().charFormat().anchorHref();
                }
            }
        }
        return QString();
    }
    // The panel's title and its body's texts, one a line.
    static QString Title(const QWidget* panel) { return panel->findChild<QLabel*>("ui_titleText")->text(); }
    static QString Body(const QWidget* panel) {
        QStringList texts;
        for (const QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->objectName() != QLatin1String("ui_titleText")) {
                texts << label->text();
            }
        }
        return texts.join('\n');
    }
    // Activates the label's first link as a click on it would.
    static void ActivateLink(QLabel* label) { emit label->linkActivated(LinkOf(label)); }

    testsupport::ScopedEnvironment environment;
    std::vector<QUrl> opened;
    InteractiveRequests requests;
};

// Where the keyboard starts as a sign-in opens, by what is stored: the first field left to fill
// (the address when none is stored, else the password when none is stored with it).
struct FirstFieldCase {
    const char* name;
    const char* password;
    const char* field;
};
inline constexpr FirstFieldCase kFirstFieldCases[] = {
    {"", "", "ui_screenName"},
    {"judy@example.org", "", "ui_accountPassword"},
    {"judy@example.org", "secret", "ui_screenName"},
};

}  // namespace uitest
