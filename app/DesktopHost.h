#pragma once
// The builder's host in the desktop program: every call runs on the main
// thread while the building worker waits for it.

#include "core/BuildHost.h"

namespace qm {

class TForm1;

class TDesktopHost : public BuildHost {
public:
    explicit TDesktopHost(TForm1& window) : Window(window) {}

    void BookWritten(const std::string& epubPath) override;
    void ShowWriteError(const std::string& message) override;
    TBookInfoOutcome AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                 const ePubSettings& settings) override;
    void StopAll() override;
    void RestoreDefaultTemplate(TTemplateKind kind) override;

    // What the build did through this host: a book without these written
    // and not declined by the user failed.
    int BooksWritten() const { return Written; }
    bool Declined() const { return UserDeclined; }

private:
    TForm1& Window;
    int Written = 0;
    bool UserDeclined = false;
};

} // namespace qm
