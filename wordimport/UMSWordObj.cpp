#include "wordimport/UMSWordObj.h"

#include "app/CommonProc.h"
#include "markup/HTMLPars.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace qm {

namespace {

constexpr const char* NotStartedReason = "the word processor could not be started";
constexpr const char* MissingProgramReason =
    "LibreOffice is needed for word-processor documents, but its soffice program was not "
    "found on PATH; install it (on Debian and Ubuntu: apt install libreoffice-writer)";
constexpr const char* NoFolderReason =
    "the word processor could not be started: its working folder could not be made";
constexpr const char* TimedOutReason = "the word processor took too long and was stopped";
constexpr const char* NotConvertedReason = "the word processor could not convert it";
constexpr const char* NotConfinedReason =
    "the word processor cannot be shut off from other files on this machine";

// The private profile's own settings: linked pictures and other links of a
// document are neither fetched from places the document does not vouch for
// nor updated. The confinement of the run is what surely stops them; these
// keep a profile from reaching out should it ever run without one.
constexpr const char* ProfileSettings =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
)";
constexpr const char* ProfileSettingsEnd = "</oor:items>\n";

} // namespace

std::string InstalledWordProcessorVersion(const std::string& program) {
    std::error_code ec;
    const fs::path real = fs::canonical(program, ec);
    if (ec)
        return {};
    std::string registry;
    if (!ReadFileToString((real.parent_path().parent_path() / "share/registry/main.xcd").string(),
                          registry))
        return {};
    const std::string_view name = "<prop oor:name=\"ooSetupVersion\">";
    std::size_t at = registry.find(name);
    if (at == std::string::npos)
        return {};
    at = registry.find("<value>", at + name.size());
    const std::size_t end = at == std::string::npos ? at : registry.find("</value>", at);
    if (end == std::string::npos)
        return {};
    std::string version = registry.substr(at + 7, end - at - 7);
    const bool plain = !version.empty() && version.size() <= 16 &&
                       version.find_first_not_of("0123456789.") == std::string::npos;
    return plain ? version : std::string();
}

std::string PrivateProfileSettings(const std::string& version) {
    std::string settings = ProfileSettings;
    if (!version.empty())
        settings += "<item oor:path=\"/org.openoffice.Setup/Product\"><prop "
                    "oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" +
                    version + "</value></prop></item>\n";
    return settings + ProfileSettingsEnd;
}

namespace {

// A path as a file URL: everything but unreserved characters and "/" is escaped.
std::string FileUrl(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Replaces, in one pass, every picture name that starts with prefix and is
// found in names.
std::string RenameReferences(const std::string& text, const std::string& prefix,
                             const std::map<std::string, std::string>& names) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(prefix, pos);
        if (hit == std::string::npos)
            break;
        std::size_t end = hit + prefix.size();
        while (end < text.size() && IsNameChar(text[end]))
            ++end;
        out.append(text, pos, hit - pos);
        auto found = names.find(text.substr(hit, end - hit));
        if (found != names.end())
            out += found->second;
        else
            out.append(text, hit, end - hit);
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool IsParagraphTag(std::string_view name) {
    return SameTextAscii(name, "p") || (name.size() == 2 && (name[0] == 'h' || name[0] == 'H') &&
                                        name[1] >= '1' && name[1] <= '6');
}

bool IsBlockTag(std::string_view name) {
    static constexpr std::string_view blocks[] = {
        "p",  "div", "table", "ul",  "ol", "dl",         "h1",     "h2",     "h3",
        "h4", "h5",  "h6",    "pre", "hr", "blockquote", "center", "address"};
    for (std::string_view block : blocks)
        if (SameTextAscii(name, block))
            return true;
    return false;
}

bool MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    // Another file system: copy, then drop the original.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return false;
    fs::remove(from, ec);
    return true;
}

// A page the word processor finished ends with its closing html tag; one cut
// short ends anywhere before.
bool EndsAsPage(const std::string& path) {
    constexpr std::string_view end = "</html>";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    // Room for the tag and the line breaks after it.
    const std::streamoff tail = std::min<std::streamoff>(size, 64);
    std::string text(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    if (!in.read(text.data(), tail))
        return false;
    std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos || last + 1 < end.size())
        return false;
    return SameTextAscii(std::string_view(text).substr(last + 1 - end.size(), end.size()), end);
}

// A page and its pictures, named after the document's stem.
void RemoveResult(const std::string& outDir, const std::string& stem) {
    std::error_code ec;
    fs::remove(outDir + "/" + stem + ".html", ec);
    const std::string picturePrefix = stem + "_";
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(outDir, ec))
        if (entry.path().filename().string().rfind(picturePrefix, 0) == 0)
            pictures.push_back(entry.path());
    for (const auto& picture : pictures)
        fs::remove(picture, ec);
}

} // namespace

std::string HoistFrames(std::string html) {
    THTMLParser parser;
    parser.LoadDocument(std::move(html));
    parser.Parse();
    const std::string& doc = parser.Document();
    auto startOf = [&](const THTMLItem& tag) {
        return static_cast<std::size_t>(tag.View().data() - doc.data()) - 1;
    };
    auto endOf = [&](const THTMLItem& tag) {
        return static_cast<std::size_t>(tag.View().data() - doc.data()) + tag.View().size() + 1;
    };
    struct TFrame {
        std::size_t Paragraph, Start, TagEnd, CloseStart, End;
        std::string_view Tag; // the box's tag text after its name
    };
    std::vector<TFrame> frames;
    std::size_t paragraph = std::string::npos;
    // Inline boxes open inside the current paragraph, outermost first.
    struct TBox {
        std::size_t Start, TagEnd;
        std::string_view Tag;
        bool HoldsBlock;
    };
    std::vector<TBox> boxes;
    for (const THTMLItem& item : parser.Items()) {
        if (!item.IsTag())
            continue;
        const std::string_view name = item.Name();
        if (SameTextAscii(name, "span") && paragraph != std::string::npos) {
            boxes.push_back({startOf(item), endOf(item), item.View().substr(name.size()), false});
        } else if (SameTextAscii(name, "/span") && !boxes.empty()) {
            TBox box = boxes.back();
            boxes.pop_back();
            if (box.HoldsBlock && boxes.empty())
                frames.push_back(
                    {paragraph, box.Start, box.TagEnd, startOf(item), endOf(item), box.Tag});
            else if (box.HoldsBlock)
                boxes.back().HoldsBlock = true;
        } else if (!boxes.empty()) {
            if (IsBlockTag(name))
                boxes.back().HoldsBlock = true;
        } else if (IsParagraphTag(name)) {
            paragraph = startOf(item);
        } else if (name.size() > 1 && name[0] == '/' && IsParagraphTag(name.substr(1))) {
            paragraph = std::string::npos;
        }
    }
    if (frames.empty())
        return std::string(doc);

    std::string out;
    out.reserve(doc.size() + frames.size() * 8);
    std::size_t pos = 0;
    for (std::size_t first = 0; first < frames.size();) {
        std::size_t last = first;
        while (last + 1 < frames.size() && frames[last + 1].Paragraph == frames[first].Paragraph)
            ++last;
        out.append(doc, pos, frames[first].Paragraph - pos);
        for (std::size_t f = first; f <= last; ++f) {
            const TFrame& frame = frames[f];
            out += "<div";
            out += frame.Tag;
            out += '>';
            out.append(doc, frame.TagEnd, frame.CloseStart - frame.TagEnd);
            out += "</div>";
        }
        pos = frames[first].Paragraph;
        for (std::size_t f = first; f <= last; ++f) {
            out.append(doc, pos, frames[f].Start - pos);
            pos = frames[f].End;
        }
        first = last + 1;
    }
    out.append(doc, pos, std::string::npos);
    return out;
}

TProcessLauncher DefaultProcessLauncher() {
    return {[] { return FindProgramOnPath("soffice"); }, RunConfined};
}

TMSWordObj::TMSWordObj(std::string workDir, TProcessLauncher launcher, std::chrono::seconds limit,
                       TWordMode mode)
    : WorkDir(std::move(workDir)), Launcher(std::move(launcher)), Limit(limit), Mode(mode) {
    ProfileDir = WorkDir + "/profile";
    InDir = WorkDir + "/in";
    OutDir = WorkDir + "/out";
    TempDir = WorkDir + "/tmp";
    BridgeDir = WorkDir + "/bridge";
}

TMSWordObj::~TMSWordObj() = default;

void TMSWordObj::Prepare(std::vector<std::string> sources) {
    std::lock_guard lock(Mutex);
    if (Mode == TWordMode::KeptRunning)
        return;
    for (auto& source : sources) {
        TDocument doc;
        doc.Source = std::move(source);
        Documents.push_back(std::move(doc));
    }
}

bool TMSWordObj::StartWord() {
    std::lock_guard lock(Mutex);
    if (IsStarted)
        return true;
    Program = Launcher.FindProgram ? Launcher.FindProgram() : std::string();
    IsStarted = false;
    if (Program.empty() || !Launcher.Run) {
        Problem = MissingProgramReason;
        return false;
    }
    Problem = NoFolderReason;
    std::error_code ec;
    for (const auto* dir : {&ProfileDir, &InDir, &OutDir, &TempDir}) {
        fs::create_directories(*dir, ec);
        if (!fs::is_directory(*dir, ec))
            return false;
    }
    // The word processor keeps these when it writes its settings back.
    const std::string settings = ProfileDir + "/user/registrymodifications.xcu";
    if (!IsExistingFile(settings)) {
        fs::create_directories(ProfileDir + "/user", ec);
        if (!WriteTextFile(settings,
                           PrivateProfileSettings(InstalledWordProcessorVersion(Program))))
            return false;
    }
    if (Mode == TWordMode::KeptRunning && !Warm) {
        const std::string interpreter =
            Launcher.FindInterpreter ? Launcher.FindInterpreter() : FindUnoPython();
        if (!interpreter.empty()) {
            fs::create_directories(BridgeDir, ec);
            const std::string script = BridgeDir + "/convert.py";
            if (!WriteTextFile(script, std::string(WarmBridgeScript())))
                return false;
            TWarmSetup setup;
            setup.Interpreter = interpreter;
            setup.Script = script;
            setup.Program = Program;
            setup.ProfileUrl = FileUrl(fs::absolute(ProfileDir).lexically_normal().string());
            setup.Confinement.ReadOnly = {InDir, BridgeDir};
            setup.Confinement.ReadWrite = {ProfileDir, OutDir};
            setup.Confinement.TempDir = TempDir;
            if (Launcher.Start)
                setup.Start = Launcher.Start;
            setup.Limit = Limit;
            Warm = std::make_unique<TWarmWordProcess>(std::move(setup));
        }
    }
    IsStarted = true;
    Problem.clear();
    return true;
}

std::string TMSWordObj::StartProblem() const {
    std::lock_guard lock(Mutex);
    return Problem;
}

bool TMSWordObj::Started() const {
    std::lock_guard lock(Mutex);
    return IsStarted;
}

bool TMSWordObj::QuitWord() {
    std::lock_guard lock(Mutex);
    // A batch run ends on its own; one kept running is ended here.
    Warm.reset();
    IsStarted = false;
    return true;
}

int TMSWordObj::KeptRunningStarts() const {
    std::lock_guard lock(Mutex);
    return Warm ? Warm->Starts() : 0;
}

std::vector<std::string> TMSWordObj::BaseArguments() const {
    return {Program,
            "--headless",
            "--norestore",
            "--nologo",
            "--nolockcheck",
            "-env:UserInstallation=" +
                FileUrl(fs::absolute(ProfileDir).lexically_normal().string()),
            "--convert-to",
            "html:HTML (StarWriter)",
            "--outdir",
            OutDir};
}

void TMSWordObj::ConvertBatch(const std::vector<std::size_t>& indexes) {
    if (indexes.empty())
        return;
    std::vector<std::string> argv = BaseArguments();
    for (std::size_t i : indexes) {
        TDocument& doc = Documents[i];
        // Numbered links keep equal names of different folders apart in the
        // one output folder.
        doc.Stem = "w" + std::to_string(i);
        argv.push_back(LinkIntoInput(doc));
    }
    TConfinement confinement;
    confinement.ReadOnly = {InDir};
    confinement.ReadWrite = {ProfileDir, OutDir};
    confinement.TempDir = TempDir;
    TRunOutcome outcome = Launcher.Run(
        argv, confinement, Limit * static_cast<std::chrono::seconds::rep>(indexes.size()));
    const bool endedWell = outcome.Status == TRunStatus::Exited && outcome.ExitCode == 0;
    // The documents go in argument order, so a run that was stopped or died
    // was busy with the last one that left a page, or with one after it; that
    // page may be cut short even when it looks whole.
    std::size_t lastWritten = indexes.size();
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        TDocument& doc = Documents[indexes[k]];
        doc.Status = outcome.Status;
        doc.ExitCode = outcome.ExitCode;
        doc.Done = IsExistingFile(OutDir + "/" + doc.Stem + ".html");
        if (doc.Done)
            lastWritten = k;
    }
    if (endedWell)
        return;
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        TDocument& doc = Documents[indexes[k]];
        // A document run on its own has no second chance: when the program
        // died, often on its way out, a page that ends whole is kept; a
        // document that made it hang is not trusted at all.
        const bool trusted =
            k < lastWritten || (indexes.size() == 1 && outcome.Status != TRunStatus::TimedOut);
        doc.Done = doc.Done && trusted && EndsAsPage(OutDir + "/" + doc.Stem + ".html");
        // Whatever it left goes, so that a new run starts clean.
        if (!doc.Done)
            RemoveResult(OutDir, doc.Stem);
    }
}

std::string TMSWordObj::LinkIntoInput(const TDocument& doc) {
    std::error_code ec;
    std::string link = InDir + "/" + doc.Stem + LowerAscii(ExtractFileExt(doc.Source));
    fs::remove(link, ec);
    // The confined program sees this folder only, so the document itself
    // is put there; a link to its place would lead nowhere.
    fs::create_hard_link(doc.Source, link, ec);
    if (ec)
        fs::copy_file(doc.Source, link, ec);
    return link;
}

void TMSWordObj::ConvertKeptRunning(TDocument& doc) {
    // Stems of their own, as pictures of a page are found by its stem.
    doc.Stem = "k" + std::to_string(WarmDocuments++);
    const std::string link = LinkIntoInput(doc);
    const std::string page = OutDir + "/" + doc.Stem + ".html";
    const TRunOutcome outcome = Warm->Convert(link, page);
    std::error_code ec;
    fs::remove(link, ec);
    doc.Status = outcome.Status;
    doc.ExitCode = outcome.ExitCode;
    // Only a page the word processor said it finished is taken.
    doc.Done =
        outcome.Status == TRunStatus::Exited && outcome.ExitCode == 0 && IsExistingFile(page);
    if (!doc.Done)
        RemoveResult(OutDir, doc.Stem);
}

void TMSWordObj::ConvertAll() {
    Converted = true;
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < Documents.size(); ++i)
        all.push_back(i);
    ConvertBatch(all);
    if (all.size() < 2)
        return;
    // A refused document leaves a clean exit; a hang or a crash does not, and
    // a run that could not be confined would not be either on its own.
    bool failedRun = false;
    for (std::size_t i : all)
        if (!Documents[i].Done && Documents[i].Status != TRunStatus::NotConfined &&
            (Documents[i].Status != TRunStatus::Exited || Documents[i].ExitCode != 0))
            failedRun = true;
    if (!failedRun)
        return;
    // One document may have stopped the shared run: the rest go one by one,
    // each with its own time limit.
    for (std::size_t i : all)
        if (!Documents[i].Done)
            ConvertBatch({i});
}

bool TMSWordObj::MoveResult(const TDocument& doc, const std::string& htmlPath) {
    const std::string producedHtml = OutDir + "/" + doc.Stem + ".html";
    std::string text;
    if (!ReadFileToString(producedHtml, text))
        return false;
    const fs::path target(htmlPath);
    const fs::path targetDir = target.parent_path();
    const std::string targetStem = LowerAscii(target.stem().string());
    const std::string picturePrefix = doc.Stem + "_";
    std::map<std::string, std::string> renamed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(OutDir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(picturePrefix, 0) != 0 || !entry.is_regular_file(ec))
            continue;
        // Lower case, as page references are matched in lower case; unique
        // among the pictures of the other sources.
        std::string wanted = targetStem + LowerAscii(name.substr(doc.Stem.size()));
        std::string newPath = UniqueFileName((targetDir / wanted).string());
        if (MoveFile(entry.path(), newPath))
            renamed.emplace(name, fs::path(newPath).filename().string());
    }
    text = HoistFrames(RenameReferences(text, picturePrefix, renamed));
    if (!WriteTextFile(htmlPath, text))
        return false;
    fs::remove(producedHtml, ec);
    return true;
}

TResult TMSWordObj::ConvertToHtml(const std::string& source, const std::string& htmlPath) {
    std::lock_guard lock(Mutex);
    if (!IsStarted)
        return TResult::Failed(NotStartedReason);
    if (Warm) {
        TDocument doc;
        doc.Source = source;
        ConvertKeptRunning(doc);
        return Deliver(doc, htmlPath);
    }
    if (!Converted)
        ConvertAll();
    std::size_t index = 0;
    while (index < Documents.size() &&
           (Documents[index].Consumed || Documents[index].Source != source))
        ++index;
    // A source not announced by Prepare, or listed once more, runs on its own.
    if (index == Documents.size()) {
        Documents.push_back({source, {}, false, false, TRunStatus::Exited});
        ConvertBatch({index});
    }
    TDocument& doc = Documents[index];
    doc.Consumed = true;
    return Deliver(doc, htmlPath);
}

TResult TMSWordObj::Deliver(const TDocument& doc, const std::string& htmlPath) {
    if (doc.Done && MoveResult(doc, htmlPath))
        return TResult::Ok();
    switch (doc.Status) {
    case TRunStatus::NotStarted:
        return TResult::Failed(NotStartedReason);
    case TRunStatus::TimedOut:
        return TResult::Failed(TimedOutReason);
    case TRunStatus::NotConfined:
        return TResult::Failed(NotConfinedReason);
    case TRunStatus::Exited:
        break;
    }
    return TResult::Failed(NotConvertedReason);
}

} // namespace qm
