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

private:
    TForm1& Window;
};

} // namespace qm
