#pragma once
// Everything the builder needs from the user's side goes through this
// interface: a desktop program marshals each call onto its main thread,
// the command line answers directly, tests record.

#include "core/UTemplates.h"
#include "core/UePubTypes.h"

#include <string>

namespace qm {

enum class TBookInfoOutcome { Ok, Cancel, Break };

class BuildHost {
public:
    virtual ~BuildHost() = default;
    // A book was written (the results list).
    virtual void BookWritten(const std::string& epubPath) = 0;
    // A file of the book could not be written; the text names it and the cause.
    virtual void ShowWriteError(const std::string& message) = 0;
    // The book information dialog for one book; on Ok the host has filled `info`.
    virtual TBookInfoOutcome AskBookInfo(const std::string& mainSource, TBookInfo& info,
                                         const ePubSettings& settings) = 0;
    // Empties the job queue (the dialog's Break).
    virtual void StopAll() = 0;
    // A template file named by the job is missing: write the default again.
    virtual void RestoreDefaultTemplate(TTemplateKind kind) = 0;
    // The path the book means to take, once its information is settled; a
    // later book of the run need not wait for this one over another name.
    virtual void IntendBookPath(const std::string& epubPath) { (void)epubPath; }
    // A book is about to take this path: false when a book of the same run
    // has it already. A host that builds one book at a time may allow it.
    virtual bool ClaimBookPath(const std::string& epubPath) {
        (void)epubPath;
        return true;
    }
};

} // namespace qm
