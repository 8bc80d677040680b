#pragma once
// The builder of one book: turns one job into one .epub.

#include "app/Result.h"
#include "app/SourceFormats.h"
#include "app/WorkFolders.h"
#include "core/BuildHost.h"
#include "core/UImages.h"
#include "core/UNaviObj.h"
#include "core/UPack.h"
#include "core/UPackage.h"
#include "core/UePubTypes.h"
#include "jobs/LogLines.h"
#include "markup/SourceMetadata.h"
#include "markup/UHTMLParsProc.h"
#include "markup/UToXHTMLConvert.h"
#include "markup/XhtmlFixer.h"
#include "wordimport/UMSWordObj.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm {

// The largest page, frame included, a reader is given in one file; a longer
// piece of a source is cut into several pages.
inline constexpr std::size_t MaxPageBytes = 250 * 1024;

// One piece of a source, cut at a heading.
struct TChapter {
    std::uint16_t Level = 0;
    std::uint16_t NextLevel = 0;
    std::string Title;
    std::string Body;
};

// A .docx this program reads itself, unless the user chose the word processor
// or its bytes are of another kind.
bool ReadsNatively(std::string_view path, TWordProcessorChoice choice);

// What one build did: the book it wrote, or why it wrote none, and what it
// had to say on the way.
struct TBuildReport {
    // Empty when no book was written.
    std::string BookPath;
    // Why no book was written; empty when one was, or when the user declined it.
    std::string Failure;
    bool Declined = false;
    // Sources that could not be converted, each with its reason.
    std::vector<std::string> Skipped;
    // The warnings this build logged, in order.
    std::vector<std::string> Warnings;
};

class TEPubObject {
public:
    // Whether the working folder is there yet.
    enum class TFolderState { Made, Deferred, Failed };

    TEPubObject(const TePubCell& job, BuildHost& host);
    TEPubObject(const TEPubObject&) = delete;
    TEPubObject& operator=(const TEPubObject&) = delete;

    // The whole conversion. Trouble goes to the log and the host as well; an
    // error that escapes still removes the working folder.
    TBuildReport Build();

    // What the build produced: the archive path (empty when none was written)
    // and the sources that could not be converted, each with its reason.
    const std::string& ResultPath() const { return Result; }
    const std::vector<std::string>& SkippedSources() const { return Skipped; }

    // How the word processor is found and run, and the time one document may
    // take; tests count or fake its runs through this.
    void SetWordProcessor(TProcessLauncher launcher, std::chrono::seconds limit) {
        WordLauncher = std::move(launcher);
        WordTimeLimit = limit;
    }
    // A word processor that outlives this build and serves several books, so
    // that a run of many books starts it once; it must outlive Build().
    void ShareWordProcessor(TMSWordObj& word) { SharedWord = &word; }

    // Where the build works; for tests and front ends that look after it.
    const std::string& TempRootFolder() const { return TempRoot; }
    const std::string& WorkFolder() const { return WorkDir; }
    const std::string& EpubFolder() const { return EpubDir; }
    // Each source's working name in the source folder, which its pages and
    // pictures are named after; empty for a source that was never staged.
    std::vector<std::string> StagedSources() const;

private:
    // One source on its way through the build.
    struct TSourceRecord {
        std::string Path;
        // Why it cannot be converted, judged before anything runs on it.
        std::string Problem;
        std::string Staged;
        // Staged once, the main document early for its metadata.
        std::optional<TResult> Staging;
        // The working page from staging until it is cut into the book's pages.
        std::string Page;
        // A FictionBook's bytes, read once for its head and its text, and its head.
        std::optional<std::string> Bytes;
        std::optional<TFBHeadInfo> Head;
        // What a document read natively says of itself.
        std::optional<TSourceMetadata> DocumentMeta;
        // What reading the bytes had to say, told when the book is converted.
        std::vector<std::string> ReadNotes;
        // The file name of its first page in the book.
        std::string FirstPage;
        // Its pictures found no working folder to go to: the source fails
        // rather than become a book without them.
        bool FolderRefused = false;
    };
    // One piece a source was cut into, as the page it became: kept until the
    // links of every page are settled, then written once. File is empty when
    // the piece made no page.
    struct TBookPage {
        std::size_t Source = 0;
        std::string File;
        std::string Path;
        std::string Text;
    };

    // One source cut into pieces at its split headings; Rest is what a book
    // without splitting takes as its one page.
    struct TCollected {
        std::vector<TChapter> Chapters;
        std::string Rest;
    };
    bool IsSplitTag(std::string_view name) const;
    TCollected CollectChapters(std::size_t index, const THTMLParser& parser);
    // The picture settings of the job, and where its pictures go.
    TImageOptions ImageOptions();
    // The img tag as the page writes it, its picture put into the book;
    // empty when the picture did not reach the book.
    std::string PageImageTag(const THTMLItem& tag, std::size_t index);
    void MakePages(std::size_t index, const THTMLParser& parser);
    std::string RenderPage(const TChapter& chapter, std::string& sourceInfo);
    bool WriteCoverPage();
    bool WriteTitlePage();
    // Whether the book's own files are held in memory for the packer rather
    // than written: unless the working folder is kept or not packed.
    bool HoldsBookFiles() const { return !Settings.KeepTemp && !Settings.NoPack; }
    TMemoryFiles* WorkingPicturesIfHeld() { return HoldsBookFiles() ? &WorkingPictures : nullptr; }
    // Writes a text file of the book, reporting a failure to the host. A file
    // of the book's folder is only held for the packer while HoldsBookFiles.
    bool WriteBookText(const std::string& path, std::string text);
    // The same for a file whose bytes are taken as they are.
    bool WriteBookBytes(const std::string& path, std::string bytes);
    // A file of the book's folder, on disk or held; `name` below OEBPS.
    bool BookHasFile(const std::string& name) const;

    // What a source tells about itself for the information block of a book
    // made of several sources.
    struct TSourceHeader {
        std::string Title, Author, CoverPath;
    };
    TSourceHeader ReadSourceHeader(std::size_t index);
    std::string SourceInfoFor(std::size_t index);
    // Writes a piece as the page `path`, or, when it is too long, as that page and the
    // parts after it; true when the first was written.
    bool WritePage(const std::string& path, TChapter piece, std::string& sourceInfo,
                   const std::string& label, std::uint16_t level, std::uint16_t nextLevel);
    TResult StageSource(TSourceKind kind, std::size_t index, TMSWordObj& word);
    // The document's page, read natively or written by the word processor;
    // folderReady makes the folder its pictures go to.
    // A document read natively also gives what it says of itself.
    TResultOf<std::string> ConvertWordDocument(const std::string& source, const std::string& staged,
                                               TMSWordObj& word,
                                               const std::function<bool()>& folderReady,
                                               std::optional<TSourceMetadata>& documentMeta);
    // The folder for a source's pictures, made at need: the source folder
    // of a page or a document, or just the working folder; a refusal is
    // marked on the source.
    bool PictureFolderReady(std::size_t index, bool sourceFolder);
    // The cleaned working page of a staged source.
    TResultOf<std::string> WorkingPage(TSourceKind kind, std::size_t index);
    // A FictionBook source's bytes, read at the first call; null when they
    // cannot be read.
    const std::string* FictionBookBytes(std::size_t index);
    const TFBHeadInfo& FictionBookHead(std::size_t index);
    std::string NewStagedPath(const std::string& source);
    bool WritePages();
    bool WriteBinaryText(const std::string& path, std::string_view bytes);
    void ResolveLinks();
    // Ids are unique within one source only: every source keeps its own.
    using TIdPages = std::vector<std::unordered_map<std::string, std::string>>;
    // What a link's file part leads to, by origin source and file: another
    // source (its index), a file of the book (BookFileTarget) or nothing.
    // Pages link the same few files over and over; each is looked up once.
    static constexpr std::size_t BookFileTarget = static_cast<std::size_t>(-1);
    using TFileTargets = std::unordered_map<std::string, std::optional<std::size_t>>;
    std::optional<std::string>
    ResolveHref(const std::string& href, const std::string& pageName, std::size_t origin,
                const TIdPages& idPages,
                const std::unordered_map<std::string, std::size_t>& sourceIndex,
                TFileTargets& fileTargets) const;
    void SettleBookInfo();
    // What a word-processor document says of itself once converted: the
    // title, author and language the converter wrote into the page's head.
    TSourceMetadata ConvertedWordMetadata(std::size_t index);
    void WriteCover();
    // Judges every source by its bytes and readies the word processor for
    // the documents among them.
    void PrepareSources();
    TResult StageOnce(TSourceKind kind, std::size_t index);
    void ConvertSources();
    bool ConvertSource(std::size_t index);
    std::string ArchiveName() const;
    std::string CoverFileName() const;
    std::string CoverPicture();
    const std::string& CachedTemplate(TTemplateKind kind, const std::string& path);
    // The style links of every page; the first call puts the style sheets
    // into the book.
    std::string_view StyleLinks();
    // The template with its placeholders filled in one pass, and its style
    // links when it names them.
    std::string FillPage(const std::string& templ, std::vector<TPlaceholderValue> values);
    void RestoreTemplate(TTemplateKind kind);
    void Skip(const std::string& source, const std::string& reason);
    void SetWorkFolder(const std::string& folder);
    // The book itself, once the working folder is claimed; the reason when it failed.
    std::string BuildBook(const TLogCapture& capture);
    // Takes a working folder no other build has: the one WorkFolder() named,
    // or a numbered one when that was taken since.
    bool ClaimWorkFolder();
    // Takes the run folder, made when missing, and its lock; then `make`
    // answers whether its folder is made, or nothing to try again because the
    // run folder went meanwhile.
    bool MakeInRunFolder(const std::function<std::optional<bool>()>& make);
    // Makes the working folder named at the start of a book held in memory,
    // the first time something is to be written into it; false when it can
    // not be made, which is logged.
    bool EnsureWorkFolder();
    // The folder that could not be made: the run folder, or the book's in it.
    std::string UnmadeFolder() const;

    std::string MainSource;
    std::string TempRoot;
    // Held while the book works in the run folder.
    TLeftoverLock RunFolderLock;
    // Only a book held in memory starts without its working folder.
    TFolderState FolderState = TFolderState::Made;
    std::string ShortName;
    std::string WorkDir;
    std::string MetaInfDir;
    std::string OebpsDir;
    std::string SourceDir;
    std::string EpubDir;
    std::vector<std::string> SourceList;
    std::vector<TSourceRecord> Sources;
    // The working page names given out so far, by full path.
    std::unordered_set<std::string> StagedPages;
    std::size_t MainIndex = 0;
    std::vector<std::string> CssFileList;
    TBookInfo BookInfo;
    TNaviObj Navi;
    ePubSettings Settings;
    TPackage Package;
    BuildHost& Host;
    std::string Result;
    std::vector<std::string> Skipped;
    bool Declined = false;
    // Templates and style links are read once per build, not once per page.
    std::array<std::optional<std::string>, std::size(AllTemplateKinds)> Templates;
    std::optional<std::string> StyleLinkText;
    // The program's own fonts the book takes, packed from their built-in
    // form; not written unless the working folder is kept.
    std::vector<TBundledEntry> InMemoryFonts;
    // The book's own files that exist only to be packed: its mimetype, text
    // files and style sheets.
    std::vector<THeldEntry> HeldFiles;
    TPictureResults PictureResults;
    // While HoldsBookFiles, the pictures of the sources by their working
    // paths, and those of the book by their book paths until they are packed:
    // nothing is written only to be read back.
    TMemoryFiles WorkingPictures;
    TMemoryFiles HeldPictures;
    // What the book's pictures beyond the budget are written below: the
    // working folder, made at the first of them, from any picture thread.
    std::mutex PictureFolderMutex;
    const std::function<bool()> PictureFolder = [this] {
        std::lock_guard lock(PictureFolderMutex);
        return EnsureWorkFolder();
    };
    bool StylesCopied = false;
    std::vector<TTemplateKind> RestoredTemplates;
    TXhtmlFixer Fixer;
    // By the fixer's piece numbers, which its ids refer to.
    std::vector<TBookPage> Pages;
    // The file names of the pages made, which are not on disk until the end.
    std::unordered_set<std::string> PageNames;
    std::size_t CurrentSource = 0;
    TProcessLauncher WordLauncher = DefaultProcessLauncher();
    std::chrono::seconds WordTimeLimit{120};
    TMSWordObj* SharedWord = nullptr; // not owned
    // The book's own word processor when none is shared; told to quit when the build ends.
    std::optional<TMSWordObj> OwnWord;
};

// Whether a working page's body holds any text (beyond blanks) or picture.
bool HoldsTextOrPicture(std::string_view page);
bool HoldsTextOrPicture(const THTMLParser& page);
// The staged path of a source inside the source folder: its name with ".htm",
// numbered when that is on disk or taken, and then, for a FictionBook, its own
// extension.
std::string StagedPathFor(const std::string& sourceDir, const std::string& source,
                          const std::function<bool(const std::string&)>& taken = {});

} // namespace qm
