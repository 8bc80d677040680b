/*
 * Carries each call of a build over to the desktop window through Synchronize, and keeps a count
 * of written books and a note of refusal, by which a declined book is told from a failed one.
 */
#include "app/DesktopHost.h"

#include "app/Unit1.h"

namespace qm {

void TDesktopHost::BookWritten(const std::string& epubPath) {
    Window.Synchronize([&] { Window.AddResult(epubPath); });
    ++Written;
}

void TDesktopHost::ShowWriteError(const std::string& message) {
    Window.Synchronize([&] { Window.ShowWriteError(message); });
}

TBookInfoOutcome TDesktopHost::AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                           const ePubSettings& settings) {
    // Starts as Cancel, so an outcome the window leaves unset counts as declined.
    TBookInfoOutcome outcome = TBookInfoOutcome::Cancel;
    Window.Synchronize([&] { outcome = Window.AskBookInfo(mainSource, info, settings); });
    if (outcome != TBookInfoOutcome::Ok)
        UserDeclined = true;
    return outcome;
}

void TDesktopHost::StopAll() {
    UserDeclined = true;
    Window.Synchronize([&] { Window.actStopConvertExecute(); });
}

void TDesktopHost::RestoreDefaultTemplate(TTemplateKind kind) {
    Window.Synchronize([&] { Window.RestoreTemplate(kind); });
}

} // namespace qm
