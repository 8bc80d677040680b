#pragma once
// The builder's host for the command line: no dialogs, the book information
// comes from the options, messages go to standard error.

#include "core/BuildHost.h"
#include "core/UPack.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::cli {

// The book information the user gave on the command line; each field that
// is set replaces what the builder filled in.
struct TBookOverrides {
    std::optional<std::string> Title, Author, Language, Description, EpubFileName;
    std::optional<std::string> CoverName, CoverData;
    std::optional<bool> InsertCover;
};

// One per book being built; the books built at the same time share the
// lock of the settings and templates they may write back.
class TCliHost : public BuildHost {
public:
    // `book` numbers the book in source order (see TRunBookNames).
    TCliHost(TBookOverrides overrides, std::mutex& sharedFiles, TRunBookNames& bookNames,
             std::size_t book = 0)
        : Overrides(std::move(overrides)), SharedFiles(sharedFiles), BookNames(bookNames),
          Book(book) {}

    void BookWritten(const std::string& epubPath) override;
    void ShowWriteError(const std::string& message) override;
    TBookInfoOutcome AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                 const ePubSettings& settings) override;
    void StopAll() override;
    void RestoreDefaultTemplate(TTemplateKind kind) override;
    void IntendBookPath(const std::string& epubPath) override { BookNames.Intend(Book, epubPath); }
    bool ClaimBookPath(const std::string& epubPath) override {
        return BookNames.Claim(epubPath, Book);
    }

    // Per book: call before each build; afterwards the books it reported and
    // whether a file of it could not be written.
    void StartBook();
    const std::vector<std::string>& WrittenBooks() const { return Written; }
    bool HadWriteError() const { return WriteError; }
    bool StopRequested() const { return Stop; }

private:
    TBookOverrides Overrides;
    std::mutex& SharedFiles;
    TRunBookNames& BookNames;
    std::size_t Book = 0;
    std::vector<std::string> Written;
    bool WriteError = false;
    bool Stop = false;
};

} // namespace qm::cli
