#include "core/UePubObject.h"

#include "core/MemoryBudget.h"

#include "app/CommonProc.h"
#include "app/ForeignFiles.h"
#include "app/SourceFormats.h"
#include "app/TextEncoding.h"
#include "app/WorkFolders.h"
#include "core/UImages.h"
#include "core/UPack.h"
#include "core/UStyles.h"
#include "core/UTemplates.h"
#include "jobs/LogLines.h"
#include "markup/Base64Unit.h"
#include "markup/SourceMetadata.h"
#include "markup/UToXHTMLConvert.h"
#include "wordimport/DocxReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr std::size_t MaxIdentifierLength = 36;

std::string WithoutExtension(const std::string& path) {
    return ChangeFileExt(ExtractFileName(path), "");
}

// Removes the working folder when the build ends, however it ends, and the
// run folder around it when nothing else is left in it.
class TCleanupGuard {
public:
    using TState = TEPubObject::TFolderState;
    TCleanupGuard(const std::string& folder, const std::string& runFolder, bool keep,
                  const TState& state)
        : Folder(folder), RunFolder(runFolder), Keep(keep), State(state) {}
    ~TCleanupGuard() {
        // A folder never asked for was never made, nor the run folder touched.
        if (Keep || Folder.empty() || State == TState::Deferred)
            return;
        DeleteFolderTree(Folder, true, true, true);
        std::error_code ec;
        fs::remove(RunFolder, ec);
    }
    TCleanupGuard(const TCleanupGuard&) = delete;
    TCleanupGuard& operator=(const TCleanupGuard&) = delete;

private:
    std::string Folder;
    std::string RunFolder;
    bool Keep;
    const TState& State;
};

// Apart for every thread of the process: books built at once each have one.
std::string ThreadSuffix() {
    const pid_t thread = gettid();
    return thread == getpid() ? std::string() : "-" + std::to_string(thread);
}

// Names the book's own package files use; a cover image must not take one.
bool IsReservedBookName(const std::string& name) {
    static constexpr std::string_view reserved[] = {"cover.html", "title.html", "toc.ncx",
                                                    "content.opf", "mimetype"};
    for (auto r : reserved)
        if (SameTextAscii(name, r))
            return true;
    return false;
}

// The picture of a cover's Base64 text (blanks allowed) in `bytes`, or why
// it stays out: over the cap of page pictures, no picture, too many pixels or
// damaged.
std::string CoverRefusal(std::string base64, std::int64_t maxPixels, std::string& bytes) {
    std::erase_if(base64, [](char c) { return c == ' ' || c == '\t'; });
    if (base64.size() / 4 * 3 > MaxForeignPictureSize + 3)
        return "over " + std::to_string(MaxForeignPictureSize >> 20) + " MB";
    bytes = DecodeBase64(base64);
    const std::optional<TPictureHeader> header = ReadPictureHeader(bytes);
    std::string refusal =
        header ? PictureRefusal(header, maxPixels) : std::string("not a JPEG, PNG or GIF picture");
    if (refusal.empty())
        refusal = PictureDamage(bytes);
    return refusal;
}

} // namespace

std::string StagedPathFor(const std::string& sourceDir, const std::string& source,
                          const std::function<bool(const std::string&)>& taken) {
    const std::string stem = ChangeFileExt(sourceDir + "/" + SafeFileName(source), "");
    const auto free = [&taken](const std::string& path) {
        std::error_code ec;
        // Any entry of that name blocks it, also a folder or a dangling link.
        return !(taken && taken(path)) && !fs::exists(fs::symlink_status(path, ec));
    };
    std::string staged = stem + ".htm";
    for (unsigned long n = 1; !free(staged); ++n)
        staged = stem + "_" + std::to_string(n) + ".htm";
    // FictionBook sources are staged as copies; everything else becomes HTML.
    if (IsFictionBookSource(source))
        staged = ChangeFileExt(staged, ExtractFileExt(source));
    return staged;
}

TEPubObject::TEPubObject(const TePubCell& job, BuildHost& host)
    : SourceList(SplitPathList(job.Sources)), CssFileList(SplitPathList(job.CssList)),
      BookInfo(job.BookInfo), Settings(job.Settings), Host(host) {
    Sources.resize(SourceList.size());
    for (std::size_t i = 0; i < SourceList.size(); ++i)
        Sources[i].Path = SourceList[i];
    for (std::size_t i = 0; i < SourceList.size(); ++i) {
        std::error_code ec;
        if (!SourceList[i].empty() && fs::is_regular_file(SourceList[i], ec)) {
            MainSource = SourceList[i];
            MainIndex = i;
            break;
        }
    }
    std::string tempDir = Settings.TempDir.empty() ? SystemTempFolder() : Settings.TempDir;
    std::string root = Settings.WorkRoot.empty() ? PrivateWorkRoot(tempDir) : Settings.WorkRoot;
    // Kept working folders sit beside the run folders, which a later run
    // removes once their process is gone.
    if (root.empty())
        TempRoot = IncludeBackslash(tempDir) + "quillmint";
    else
        TempRoot = Settings.KeepTemp ? root : root + "/" + RunFolderName(getpid());
    ShortName =
        MainSource.empty() ? std::string("book") : ChangeFileExt(SafeFileName(MainSource), "");
    WorkDir = UniqueFolderName(TempRoot + "/" + ShortName);
    SetWorkFolder(WorkDir);
}

void TEPubObject::SetWorkFolder(const std::string& folder) {
    WorkDir = folder;
    SourceDir = WorkDir + "/source";
    EpubDir = WorkDir + "/epub";
    MetaInfDir = EpubDir + "/META-INF";
    OebpsDir = EpubDir + "/OEBPS";
    Package = TPackage(OebpsDir + "/");
}

bool TEPubObject::MakeInRunFolder(const std::function<std::optional<bool>()>& make) {
    // Books built at the same time in one process share the run folder, and
    // one that ends removes it once empty: it is made again when gone.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::error_code ec;
        if (fs::create_directory(TempRoot, ec))
            fs::permissions(TempRoot, fs::perms::owner_all, ec);
        if (RunFolderOwner(ExtractFileName(TempRoot))) {
            RunFolderLock = TLeftoverLock::ShareFolder(TempRoot);
            if (!RunFolderLock.Held())
                continue;
        }
        if (const std::optional<bool> made = make())
            return *made;
    }
    return false;
}

bool TEPubObject::ClaimWorkFolder() {
    const std::string wanted = TempRoot + "/" + ShortName;
    return MakeInRunFolder([&]() -> std::optional<bool> {
        std::string folder = MakeUniqueFolder(wanted);
        if (!folder.empty()) {
            SetWorkFolder(folder);
            return true;
        }
        if (errno != ENOENT)
            return false;
        return std::nullopt;
    });
}

bool TEPubObject::EnsureWorkFolder() {
    if (FolderState != TFolderState::Deferred)
        return FolderState == TFolderState::Made;
    // As ClaimWorkFolder, but the name is the one the book's paths were taken from.
    const bool made = MakeInRunFolder([this]() -> std::optional<bool> {
        if (::mkdir(WorkDir.c_str(), 0700) == 0)
            return true;
        // Left by an earlier book of this thread, in this process's own run
        // folder: nothing else builds under this name.
        if (errno == EEXIST)
            return DeleteFolderTree(WorkDir, true, true, true) ? std::nullopt
                                                               : std::optional<bool>(false);
        if (errno != ENOENT)
            return false;
        return std::nullopt; // the run folder went, emptied by a book that ended
    });
    FolderState = made ? TFolderState::Made : TFolderState::Failed;
    if (!made)
        AddLogLine(UnmadeFolder() + " can not create");
    return made;
}

std::string TEPubObject::UnmadeFolder() const {
    std::error_code ec;
    return fs::is_directory(TempRoot, ec) ? WorkDir : TempRoot;
}

bool TEPubObject::WriteBookBytes(const std::string& path, std::string bytes) {
    const std::string bookFolder = EpubDir + "/";
    if (HoldsBookFiles() && path.starts_with(bookFolder)) {
        HeldFiles.push_back({path.substr(bookFolder.size()), std::move(bytes)});
        return true;
    }
    return WriteBinaryText(path, bytes);
}

bool TEPubObject::BookHasFile(const std::string& name) const {
    const std::string held = "OEBPS/" + name;
    return IsExistingFile(OebpsDir + "/" + name) || HeldPictures.Has(OebpsDir + "/" + name) ||
           std::any_of(HeldFiles.begin(), HeldFiles.end(),
                       [&](const THeldEntry& entry) { return entry.Name == held; });
}

bool TEPubObject::WriteBookText(const std::string& path, std::string text) {
    const std::string bookFolder = EpubDir + "/";
    if (HoldsBookFiles() && path.starts_with(bookFolder)) {
        HeldFiles.push_back({path.substr(bookFolder.size()), TextFileBytes(std::move(text))});
        return true;
    }
    return WriteTextFile(path, text,
                         [this](const std::string& message) { Host.ShowWriteError(message); });
}

void TEPubObject::Skip(const std::string& source, const std::string& reason) {
    Skipped.push_back(source + ": " + reason);
    AddLogLine(Skipped.back());
}

void TEPubObject::RestoreTemplate(TTemplateKind kind) {
    for (auto done : RestoredTemplates)
        if (done == kind)
            return;
    RestoredTemplates.push_back(kind);
    Host.RestoreDefaultTemplate(kind);
}

TBuildReport TEPubObject::Build() {
    TLogCapture capture;
    TBuildReport report;
    report.Failure = BuildBook(capture);
    report.BookPath = Result;
    report.Declined = Declined;
    report.Skipped = Skipped;
    report.Warnings = capture.Take();
    return report;
}

std::string TEPubObject::BuildBook(const TLogCapture& capture) {
    static const std::string NoneConverted = "none of its sources could be converted";
    // A job whose sources are all missing has nothing to make a book from.
    if (MainSource.empty() && !SourceList.empty()) {
        for (const auto& source : SourceList)
            Skip(source.empty() ? std::string("(empty path)") : source, "the file does not exist");
        return NoneConverted;
    }
    if (HoldsBookFiles()) {
        // A book held in memory makes its working folder, and the folders in
        // it, only for what is written there: pictures, a cover, a document's
        // page. A book of text alone makes none, and each folder made is one
        // more to remove, which on a disk that discards freed blocks costs
        // more than packing a small book. The name is fixed now, so that the
        // paths taken from it hold; books built at once in one process each
        // run on a thread of their own.
        SetWorkFolder(TempRoot + "/" + ShortName + ThreadSuffix());
        FolderState = TFolderState::Deferred;
    } else {
        if (!ClaimWorkFolder()) {
            const std::string folder = UnmadeFolder();
            AddLogLine(folder + " can not create");
            return "its working folder " + folder + " can not be created";
        }
        // A kept or unpacked folder shows the book's whole layout.
        for (const auto* dir : {&SourceDir, &EpubDir, &MetaInfDir, &OebpsDir}) {
            std::error_code ec;
            fs::create_directory(*dir, ec);
            if (!fs::is_directory(*dir, ec)) {
                AddLogLine(*dir + " can not create");
                return "its working folder " + *dir + " can not be created";
            }
        }
    }
    TCleanupGuard cleanup(WorkDir, TempRoot, Settings.KeepTemp, FolderState);
    struct TQuitGuard {
        std::optional<TMSWordObj>& Word;
        ~TQuitGuard() {
            if (Word && Word->Started())
                Word->QuitWord();
        }
    } quit{OwnWord};

    PrepareSources();
    SettleBookInfo();
    if (!BookInfo.Accepted) {
        Declined = true;
        return {};
    }
    Host.IntendBookPath(IncludeBackslash(Settings.OutputDir) + ArchiveName());

    auto onError = [this](const std::string& m) { Host.ShowWriteError(m); };
    // Each file the package names must be there: a book without one is broken.
    const auto notWritten = [](const std::string& what) { return what + " could not be written"; };
    if (HoldsBookFiles())
        HeldFiles.push_back({"mimetype", std::string(MimetypeText)});
    else if (!WriteMimetype(EpubDir, onError))
        return notWritten("the book's mimetype");
    WriteCover();
    if (!WriteTitlePage())
        return notWritten("the title page");
    Navi.AddPoint(MakeNaviPoint("title.html", "title", 0, 0));
    Package.RegisterTitlePage();
    Package.RegisterToc();

    ConvertSources();
    // A title page alone would pass for a book of sources that all failed.
    if (PageNames.empty() && !Skipped.empty()) {
        AddLogLine(ArchiveName() + ": no book written, " + NoneConverted);
        if (FolderState == TFolderState::Failed)
            return "its working folder " + UnmadeFolder() + " can not be created";
        return NoneConverted;
    }
    ResolveLinks();
    if (!WritePages()) {
        AddLogLine(ArchiveName() + ": no book written, a page of it could not be written");
        return notWritten("a page of it");
    }

    if (!WriteBookText(MetaInfDir + "/container.xml", std::string(ContainerXmlText())))
        return notWritten("the book's container.xml");
    if (!WriteBookText(OebpsDir + "/content.opf", Package.ContentOpfText(BookInfo)))
        return notWritten("the book's content.opf");
    if (!WriteBookText(OebpsDir + "/toc.ncx", TocNcxText(Navi, BookInfo.Title, BookInfo.Identifier,
                                                         BookLanguageTag(BookInfo.Language))))
        return notWritten("the book's toc.ncx");

    const fs::path bookFolder = fs::path(EpubDir).lexically_normal();
    for (auto& [path, bytes] : HeldPictures.Take())
        HeldFiles.push_back(
            {fs::path(path).lexically_relative(bookFolder).generic_string(), std::move(bytes)});
    std::vector<TBundledEntry> inMemory;
    for (const TBundledEntry& font : InMemoryFonts)
        if (font.Name.starts_with(EpubDir + "/"))
            inMemory.push_back({font.Name.substr(EpubDir.size() + 1), font.File});
    Result = DoPack(
        IncludeBackslash(Settings.OutputDir), ArchiveName(), EpubDir, Settings.NoPack,
        Settings.ReplaceExisting, {},
        [this](const std::string& path) { return Host.ClaimBookPath(path); }, inMemory,
        std::move(HeldFiles));
    if (Result.empty()) {
        if (Settings.NoPack)
            return {};
        // The packer logs its cause, the last word on why there is no book.
        static constexpr std::string_view PackLine = "DoPack : ";
        const auto& lines = capture.Lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (line->starts_with(PackLine))
                return "the book could not be written: " + line->substr(PackLine.size());
        return "the book could not be written";
    }
    Host.BookWritten(Result);
    return {};
}

void TEPubObject::SettleBookInfo() {
    TBookInfo info = BookInfo;
    info.Accepted = true;
    info.Title = MainSource.empty() ? BookInfo.Title : WithoutExtension(MainSource);
    info.ModifiedTime = CurrentModifiedTime();
    info.Identifier = NewIdentifier();
    // A source that is no FictionBook would only lend the book a made-up head.
    const bool mainReadable = !MainSource.empty() && Sources[MainIndex].Problem.empty();
    if (mainReadable && IsFictionBookSource(MainSource)) {
        TFBHeadInfo head = FictionBookHead(MainIndex);
        if (!head.BookTitle.empty())
            info.Title = head.BookTitle;
        if (head.HasText) {
            info.Author = head.Authors;
            info.Language = head.BookLang;
            info.Description = head.Annotation;
        }
        if (!head.CoverImageBase64.empty() && !head.CoverImageName.empty()) {
            info.CoverName = head.CoverImageName;
            info.CoverData = head.CoverImageBase64;
        }
        // The book's own id keeps its identifier the same from one
        // conversion to the next.
        if (std::string id = BookIdentifierFor(head.DocumentId); !id.empty())
            info.Identifier = std::move(id);
    } else if (mainReadable) {
        // A book of several sources takes what its first source says. A
        // document read natively has said it while being read.
        const bool document = IsWordProcessorSource(MainSource);
        const TSourceMetadata page =
            document ? ConvertedWordMetadata(MainIndex) : TSourceMetadata{};
        const bool readNatively = document && Sources[MainIndex].DocumentMeta.has_value();
        TSourceMetadata meta = readNatively ? page : ReadSourceMetadata(MainSource);
        if (document && !readNatively)
            for (auto field :
                 {&TSourceMetadata::Title, &TSourceMetadata::Author, &TSourceMetadata::Language})
                if ((meta.*field).empty())
                    meta.*field = page.*field;
        if (!meta.Title.empty())
            info.Title = meta.Title;
        if (!meta.Author.empty())
            info.Author = meta.Author;
        if (!meta.Language.empty())
            info.Language = meta.Language;
    }
    info.EpubFileName =
        MainSource.empty() ? std::string() : ChangeFileExt(ExtractFileName(MainSource), ".epub");
    if (Settings.AskBookInfo) {
        switch (Host.AskBookInfo(MainSource, info, Settings)) {
        case TBookInfoOutcome::Ok:
            BookInfo = info;
            BookInfo.Accepted = true;
            break;
        case TBookInfoOutcome::Cancel:
            BookInfo.Accepted = false;
            break;
        case TBookInfoOutcome::Break:
            Host.StopAll();
            BookInfo.Accepted = false;
            break;
        }
    } else {
        BookInfo = info;
    }
    if (BookInfo.Identifier.size() > MaxIdentifierLength)
        BookInfo.Identifier.resize(MaxIdentifierLength);
}

std::string TEPubObject::CoverFileName() const {
    if (BookInfo.CoverName.empty())
        return {};
    std::string name = SafeFileName(ExtractFileName(ToSlashes(BookInfo.CoverName)));
    if (name.empty() || name == "." || name == "..")
        return {};
    if (IsReservedBookName(name))
        name = "img_" + name;
    return name;
}

void TEPubObject::WriteCover() {
    if (BookInfo.CoverData.empty() || BookInfo.CoverName.empty())
        return;
    std::string name = CoverFileName();
    if (name.empty()) {
        AddLogLine("cover " + LoggedReference(BookInfo.CoverName) + " : not a usable file name");
        return;
    }
    // FictionBook covers come indented; blanks are no Base64 characters.
    std::string bytes;
    if (const std::string refusal =
            CoverRefusal(BookInfo.CoverData, Settings.MaxPicturePixels, bytes);
        !refusal.empty()) {
        AddLogLine("cover " + LoggedReference(BookInfo.CoverName) + " : left out, " + refusal);
        BookInfo.CoverName.clear();
        BookInfo.CoverData.clear();
        return;
    }
    // The name may lie about the picture (a PNG called cover.jpg); a reader
    // trusts the media type, so the extension follows the bytes.
    const std::string format(PictureExtension(ReadPictureHeader(bytes)->Kind));
    std::string ext = LowerAscii(ExtractFileExt(name));
    if (ext != format && !(format == ".jpg" && ext == ".jpeg")) {
        BookInfo.CoverName = ChangeFileExt(BookInfo.CoverName, format);
        name = CoverFileName();
    }
    std::string path = OebpsDir + "/" + name;
    if (WriteBookBytes(path, std::move(bytes)))
        Package.RegisterCoverPicture(path);
    if (BookInfo.InsertCover && WriteCoverPage()) {
        Package.RegisterCoverPage(OebpsDir + "/cover.html");
        Package.PrependSpineItem("cover.html");
        Navi.AddPoint(MakeNaviPoint("cover.html", "cover", 0, 0));
    }
}

std::string TEPubObject::CoverPicture() {
    std::string picture =
        CoverPictureText(Settings.ImgSrc, [this](TTemplateKind k) { RestoreTemplate(k); });
    if (std::string problem = TemplateTextProblem(picture, TTemplateKind::ImgSrc);
        !problem.empty()) {
        AddLogLine("template ImgSrc (" + Settings.ImgSrc + ") : not used, " + problem +
                   "; the built-in one is");
        picture = CoverPictureText({}, {});
    }
    ReplacePlaceholder(picture, "#coversrc#", CoverFileName());
    return picture;
}

const std::string& TEPubObject::CachedTemplate(TTemplateKind kind, const std::string& path) {
    auto& slot = Templates[static_cast<std::size_t>(kind)];
    if (!slot) {
        slot = ReadTemplate(path, kind, [this](TTemplateKind k) { RestoreTemplate(k); });
        if (std::string problem = TemplateTextProblem(*slot, kind); !problem.empty()) {
            AddLogLine("template " + std::string(TemplateKey(kind)) + " (" + path +
                       ") : not used, " + problem + "; the built-in one is");
            slot = std::string(BuiltInTemplate(kind));
        }
    }
    return *slot;
}

std::string_view TEPubObject::StyleLinks() {
    if (!StyleLinkText)
        StyleLinkText = qm::StyleLinks(Settings.LinkRel, CssFileList,
                                       [this](TTemplateKind k) { RestoreTemplate(k); });
    // Copying checks every target anyway; once per build saves rescanning the sheets per page.
    if (!StylesCopied) {
        StylesCopied = true;
        CopyStylesAndFonts(
            CssFileList, IncludeBackslash(Settings.TemplatesDir), OebpsDir + "/",
            [this](const std::string& path) { Package.AddManifestItem(path); },
            Settings.SheetFolders, HoldsBookFiles() ? &InMemoryFonts : nullptr,
            [this](const std::string& path, std::string text) {
                return WriteBookBytes(path, std::move(text));
            },
            [this](const std::string& path, std::string_view bytes) {
                return WriteBinaryText(path, bytes);
            });
    }
    return *StyleLinkText;
}

std::string TEPubObject::FillPage(const std::string& templ, std::vector<TPlaceholderValue> values) {
    // Only a template that names its style links exactly gets them.
    if (PlaceholderPresent(templ, "#linkrel#"))
        values.push_back({"#linkrel#", StyleLinks()});
    return FillPlaceholders(templ, values);
}

std::string TEPubObject::RenderPage(const TChapter& chapter, std::string& sourceInfo) {
    const std::string title = EscapeXml(chapter.Title);
    // The first page of a source opens with the source's information block.
    const std::string withInfo =
        sourceInfo.empty() ? std::string() : sourceInfo + "\n" + chapter.Body;
    const std::string_view article = sourceInfo.empty() ? chapter.Body : withInfo;
    std::string text = FillPage(CachedTemplate(TTemplateKind::SimplePage, Settings.SimplePage),
                                {{"#pagetitle#", title}, {"#pagearticle#", article}});
    sourceInfo.clear();
    return text;
}

bool TEPubObject::WriteCoverPage() {
    if (BookInfo.CoverName.empty())
        return false;
    const std::string title = EscapeXml(BookInfo.Title);
    const std::string author = EscapeXml(BookInfo.Author);
    const std::string cover = CoverPicture();
    std::string text =
        FillPage(CachedTemplate(TTemplateKind::CoverPage, Settings.CoverPage),
                 {{"#bookname#", title}, {"#author#", author}, {"#coverimage#", cover}});
    // A page that could not be written must not be registered.
    return WriteBookText(OebpsDir + "/cover.html", std::move(text));
}

bool TEPubObject::WriteTitlePage() {
    const std::string& templ = CachedTemplate(TTemplateKind::TitlePage, Settings.TitlePage);
    const std::string title = EscapeXml(BookInfo.Title);
    const std::string author = EscapeXml(BookInfo.Author);
    std::vector<TPlaceholderValue> values{{"#bookname#", title}, {"#author#", author}};
    std::string cover;
    if (PlaceholderPresent(templ, "#coverimage#")) {
        std::string name = CoverFileName();
        const std::string target = OebpsDir + "/" + name;
        std::error_code ec;
        if (!name.empty() && !BookHasFile(name)) {
            // Not written from the book information: only the named file can
            // still supply it, judged like any picture before it goes in.
            const std::string refusal =
                IsExistingFile(BookInfo.CoverName)
                    ? PictureRefusal(ReadPictureHeaderFile(BookInfo.CoverName),
                                     Settings.MaxPicturePixels)
                    : std::string("no such file");
            if (!refusal.empty()) {
                AddLogLine("cover " + LoggedReference(BookInfo.CoverName) + " : left out, " +
                           refusal);
                name.clear();
            } else if (!EnsureWorkFolder()) {
                name.clear();
            } else {
                fs::create_directories(OebpsDir, ec);
                if (fs::copy_file(BookInfo.CoverName, target, ec))
                    Package.RegisterCoverPicture(target);
                else
                    name.clear();
            }
        }
        // Without a cover an empty picture element would only break the page.
        if (!name.empty())
            cover = CoverPicture();
        values.push_back({"#coverimage#", cover});
    }
    return WriteBookText(OebpsDir + "/title.html", FillPage(templ, std::move(values)));
}

bool ReadsNatively(std::string_view path, TWordProcessorChoice choice) {
    return choice == TWordProcessorChoice::Native && IsWordProcessorSource(path) &&
           SameTextAscii(ExtractFileExt(path), ".docx") && IsOwnDocx(std::string(path));
}

void TEPubObject::PrepareSources() {
    // Names lie: every source is judged by its bytes before anything runs on it.
    for (TSourceRecord& source : Sources) {
        if (!IsExistingFile(source.Path))
            continue;
        source.Problem = SourceContentProblem(source.Path);
        // A word-processor document's text size is known only once it is converted.
        if (source.Problem.empty() && !IsWordProcessorSource(source.Path))
            source.Problem = SourceMemoryProblem(source.Path);
    }
    // One word processor for the book, unless one is shared by several
    // books; it converts all of its documents at the first one, so it starts once.
    if (SharedWord == nullptr) {
        OwnWord.emplace(WorkDir + "/word", WordLauncher, WordTimeLimit);
        std::vector<std::string> wordSources;
        for (std::size_t i = 0; i < SourceList.size(); ++i)
            if (IsWordProcessorSource(SourceList[i]) && IsExistingFile(SourceList[i]) &&
                Sources[i].Problem.empty() && !ReadsNatively(SourceList[i], Settings.WordProcessor))
                wordSources.push_back(SourceList[i]);
        // Its profile and its pages go into the working folder.
        if (!wordSources.empty())
            EnsureWorkFolder();
        OwnWord->Prepare(std::move(wordSources));
    }
}

TSourceMetadata TEPubObject::ConvertedWordMetadata(std::size_t index) {
    if (index >= Sources.size() || !Sources[index].Problem.empty() ||
        !IsExistingFile(SourceList[index]))
        return {};
    if (!StageOnce(TSourceKind::WordDocument, index))
        return {};
    if (Sources[index].DocumentMeta)
        return *Sources[index].DocumentMeta;
    const std::string& page = Sources[index].Page;
    if (!IsValidUtf8(page))
        return {};
    TSourceMetadata meta = HtmlMetadata(page);
    if (std::string language = WordProcessorPageLanguage(page); !language.empty())
        meta.Language = std::move(language);
    return meta;
}

std::string TEPubObject::NewStagedPath(const std::string& source) {
    // Working pages stay in memory: the names given out are not on disk.
    std::string staged = StagedPathFor(
        SourceDir, source, [this](const std::string& path) { return StagedPages.contains(path); });
    StagedPages.insert(ChangeFileExt(staged, ".htm"));
    return staged;
}

std::vector<std::string> TEPubObject::StagedSources() const {
    std::vector<std::string> staged;
    for (const TSourceRecord& source : Sources)
        staged.push_back(source.Staged);
    return staged;
}

TResult TEPubObject::StageOnce(TSourceKind kind, std::size_t index) {
    TSourceRecord& source = Sources[index];
    if (!source.Staging) {
        source.Staged = NewStagedPath(source.Path);
        source.Staging = StageSource(kind, index, OwnWord ? *OwnWord : *SharedWord);
    }
    return *source.Staging;
}

const std::string* TEPubObject::FictionBookBytes(std::size_t index) {
    TSourceRecord& source = Sources[index];
    if (!source.Bytes) {
        std::string bytes;
        source.ReadNotes.clear();
        if (!ReadFictionBookBytes(source.Path, bytes,
                                  TFictionBookLog{source.Path, false, &source.ReadNotes}))
            return nullptr;
        source.Bytes = std::move(bytes);
    }
    return &*source.Bytes;
}

const TFBHeadInfo& TEPubObject::FictionBookHead(std::size_t index) {
    TSourceRecord& source = Sources[index];
    if (!source.Head) {
        // The conversion of the source reports what is wrong with its text.
        const std::string* bytes = FictionBookBytes(index);
        source.Head =
            bytes ? FictionBookHeadOf(*bytes, TFictionBookLog{source.Path, true}) : TFBHeadInfo{};
    }
    return *source.Head;
}

void TEPubObject::ConvertSources() {
    for (std::size_t i = 0; i < SourceList.size(); ++i) {
        const std::string& source = SourceList[i];
        if (!IsExistingFile(source)) {
            Skip(source.empty() ? std::string("(empty path)") : source, "the file does not exist");
            continue;
        }
        if (!Sources[i].Problem.empty()) {
            Skip(source, Sources[i].Problem);
            continue;
        }
        ConvertSource(i);
    }
    if (OwnWord && OwnWord->Started())
        OwnWord->QuitWord();
}

bool TEPubObject::ConvertSource(std::size_t index) {
    const std::string& source = SourceList[index];
    const TSourceFormat* format = FindSourceFormat(source);
    if (format == nullptr) {
        Skip(source, "this kind of file is not supported");
        return false;
    }
    if (TResult staged = StageOnce(format->Kind, index); !staged) {
        Skip(source, staged.Error());
        return false;
    }
    TResultOf<std::string> page = WorkingPage(format->Kind, index);
    if (Sources[index].FolderRefused) {
        Skip(source, "its working folder can not be created");
        return false;
    }
    if (!page) {
        AddLogLine(page.Error());
        Skip(source, "no text could be read from it");
        return false;
    }
    // Kept working folders show each source's working page.
    if (Settings.KeepTemp)
        WriteBinaryText(ChangeFileExt(Sources[index].Staged, ".htm"), page.Value());
    THTMLParser parser;
    parser.LoadDocument(std::move(page.Value()));
    parser.Parse();
    if (!HoldsTextOrPicture(parser)) {
        Skip(source, "no text and no picture could be read from it");
        return false;
    }
    MakePages(index, parser);
    return true;
}

// Brings the source into the form its converter reads: a web page or a
// document as a page in memory, its pictures in the source folder.
TResult TEPubObject::StageSource(TSourceKind kind, std::size_t index, TMSWordObj& word) {
    TSourceRecord& record = Sources[index];
    const std::string& source = record.Path;
    const std::string& staged = record.Staged;
    // Pictures a page names, and a document's pictures, are put into the
    // source folder, made only once there is one to put there; a FictionBook
    // book is read where it is.
    const std::function<bool()> folderReady = [this, index] {
        return PictureFolderReady(index, true);
    };
    switch (kind) {
    case TSourceKind::WebPage: {
        TResultOf<std::string> imported =
            ImportHtmlPage(source, staged, folderReady, WorkingPicturesIfHeld());
        if (!imported) {
            AddLogLine(imported.Error());
            return TResult::Failed("the page could not be read");
        }
        record.Page = std::move(imported.Value());
        return TResult::Ok();
    }
    case TSourceKind::FictionBook:
    case TSourceKind::ZippedFictionBook:
        // Read where it is, once, when its head or its text is wanted.
        return TResult::Ok();
    case TSourceKind::WordDocument: {
        TResultOf<std::string> converted =
            ConvertWordDocument(source, staged, word, folderReady, record.DocumentMeta);
        if (!converted)
            return converted.Result();
        record.Page = std::move(converted.Value());
        return TResult::Ok();
    }
    }
    return TResult::Failed("this kind of file is not supported");
}

bool TEPubObject::PictureFolderReady(std::size_t index, bool sourceFolder) {
    bool made = EnsureWorkFolder();
    if (made && sourceFolder) {
        std::error_code ec;
        fs::create_directories(SourceDir, ec);
        made = fs::is_directory(SourceDir, ec);
        if (!made)
            AddLogLine(SourceDir + " can not create");
    }
    if (!made)
        Sources[index].FolderRefused = true;
    return made;
}

TResultOf<std::string>
TEPubObject::ConvertWordDocument(const std::string& source, const std::string& staged,
                                 TMSWordObj& word, const std::function<bool()>& folderReady,
                                 std::optional<TSourceMetadata>& documentMeta) {
    TDocxOutcome native;
    std::string page;
    if (ReadsNatively(source, Settings.WordProcessor)) {
        native =
            ConvertDocxToHtml(source, staged, page, false, folderReady, WorkingPicturesIfHeld());
        if (native) {
            documentMeta = std::move(native.Meta);
            return page;
        }
        if (native.Status == TDocxStatus::Protected)
            return TResult::Failed(native.Reason);
    }
    // The word processor works in the working folder and writes its page and
    // pictures there.
    if (!folderReady())
        return TResult::Failed("its working folder can not be created");
    if (!word.Started() && !word.StartWord()) {
        // Without the word processor the document's metafile pictures
        // are all that is lost; a damaged one is lost whole.
        if (native.Status == TDocxStatus::NeedsWordProcessor &&
            native.Reason.find("metafile") != std::string::npos) {
            AddLogLine(source + " : its Windows metafile pictures are left out, as " +
                       word.StartProblem());
            native =
                ConvertDocxToHtml(source, staged, page, true, folderReady, WorkingPicturesIfHeld());
            if (native) {
                documentMeta = std::move(native.Meta);
                return page;
            }
        }
        return TResult::Failed(native.Status == TDocxStatus::Damaged ? native.Reason
                                                                     : word.StartProblem());
    }
    if (!native.Reason.empty())
        AddLogLine(source + " : read by the word processor instead, as " + native.Reason);
    if (TResult converted = word.ConvertToHtml(source, staged); !converted)
        return converted;
    // The word processor writes a file, which is all it can do.
    if (!ReadFileToString(staged, page))
        return TResult::Failed(staged + " : can not read");
    return page;
}

TResultOf<std::string> TEPubObject::WorkingPage(TSourceKind kind, std::size_t index) {
    TSourceRecord& record = Sources[index];
    switch (kind) {
    case TSourceKind::WebPage:
    case TSourceKind::WordDocument: {
        std::string page = CleanWorkingPage(record.Page);
        record.Page = std::string();
        return page;
    }
    case TSourceKind::FictionBook:
    case TSourceKind::ZippedFictionBook: {
        const TFictionBookLog log{record.Path};
        std::string text;
        const std::string* bytes = FictionBookBytes(index);
        for (const std::string& note : record.ReadNotes)
            AddLogLine(note);
        record.ReadNotes.clear();
        if (bytes) {
            // A book of several sources shows each one's head.
            if (SourceList.size() > 1)
                FictionBookHead(index);
            if (bytes->empty())
                log.Add(record.Path + " : the book is empty");
            else
                text = FictionBookTextOf(*bytes, log);
            record.Bytes.reset();
        }
        return FictionBookWorkingPage(
            text, ChangeFileExt(record.Staged, ""), record.Path,
            [this, index] { return PictureFolderReady(index, false); }, WorkingPicturesIfHeld());
    }
    }
    return TResult::Failed("this kind of file is not supported");
}

TEPubObject::TSourceHeader TEPubObject::ReadSourceHeader(std::size_t index) {
    TSourceHeader header;
    if (!IsFictionBookSource(SourceList[index]))
        return header;
    const TFBHeadInfo& head = FictionBookHead(index);
    header.Title = head.BookTitle;
    header.Author = head.Authors;
    if (head.CoverImageBase64.empty() || head.CoverImageName.empty())
        return header;
    // Each source's cover goes into a folder of its own, named like its pages.
    std::string bytes;
    if (const std::string refusal =
            CoverRefusal(head.CoverImageBase64, Settings.MaxPicturePixels, bytes);
        !refusal.empty()) {
        AddLogLine("cover " + LoggedReference(head.CoverImageName) + " in " + SourceList[index] +
                   " : left out, " + refusal);
        return header;
    }
    std::string folderName = ChangeFileExt(ExtractFileName(Sources[index].Staged), "");
    std::string path = OebpsDir + "/" + folderName + "/" + head.CoverImageName;
    if (WriteBinaryText(path, bytes)) {
        Package.RegisterBookFile(path);
        header.CoverPath = folderName + "/" + head.CoverImageName;
    }
    return header;
}

bool TEPubObject::WriteBinaryText(const std::string& path, std::string_view bytes) {
    // The working folders are made as they are first needed.
    if (!EnsureWorkFolder())
        return false;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (!WriteFileBytes(path, bytes)) {
        Host.ShowWriteError(path + " : can not write the file");
        return false;
    }
    return true;
}

std::string TEPubObject::ArchiveName() const {
    std::string name = BookInfo.EpubFileName;
    if (name.empty())
        name = MainSource.empty() ? std::string("book.epub")
                                  : ChangeFileExt(ExtractFileName(MainSource), ".epub");
    name = ExtractFileName(ToSlashes(name));
    // One book path a line on the command line's output, and no hidden file.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    name.erase(0, name.find_first_not_of(". "));
    // "Author. Title" has no extension: a dot followed by a blank starts none.
    std::string ext = ExtractFileExt(name);
    std::string part = ext.find(' ') == std::string::npos ? ChangeFileExt(name, "") : name;
    if (Settings.TranslitNames)
        part = CapitalizeWords(SpacesToUnderscores(Transliterate(part)));
    part.erase(0, part.find_first_not_of(". "));
    part.erase(part.find_last_not_of(' ') + 1);
    if (part.empty())
        part = "book";
    return part + ".epub";
}

} // namespace qm
