/*
 * Answers the builder's callbacks without a user and keeps what they report as per-book state,
 * which StartBook resets before each build and the caller reads back afterwards.
 */
#include "cli/CliHost.h"

#include "app/USettings.h"

#include <cstdio>

namespace qm::cli {

namespace {

void PrintError(const std::string& message) {
    std::fprintf(stderr, "quillmint-cli: %s\n", message.c_str());
}

// An option not given leaves the field as the builder filled it; a given false or empty text still
// replaces it.
template <typename T> void Override(T& field, const std::optional<T>& given) {
    if (given)
        field = *given;
}

} // namespace

void TCliHost::BookWritten(const std::string& epubPath) {
    Written.push_back(epubPath);
}

void TCliHost::ShowWriteError(const std::string& message) {
    WriteError = true;
    PrintError(message);
}

TBookInfoOutcome TCliHost::AskBookInfo(const std::string&, TBookInfo& info, const ePubSettings&) {
    Override(info.Title, Overrides.Title);
    Override(info.Author, Overrides.Author);
    Override(info.Language, Overrides.Language);
    Override(info.Description, Overrides.Description);
    Override(info.EpubFileName, Overrides.EpubFileName);
    Override(info.CoverName, Overrides.CoverName);
    Override(info.CoverData, Overrides.CoverData);
    Override(info.InsertCover, Overrides.InsertCover);
    return TBookInfoOutcome::Ok;
}

void TCliHost::StopAll() {
    Stop = true;
}

void TCliHost::RestoreDefaultTemplate(TTemplateKind kind) {
    // The build goes on with the built-in text, so this does not spoil the book.
    std::lock_guard lock(SharedFiles);
    qm::RestoreDefaultTemplate(kind, PrintError);
}

// Stop is deliberately not reset here: once requested, it stays set for as long as this host is
// used.
void TCliHost::StartBook() {
    Written.clear();
    WriteError = false;
}

} // namespace qm::cli
