#include "core/UTemplates.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "core/UPackage.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qm {

namespace {

constexpr std::string_view PageText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
    "xml:lang=\"en\">\n"
    "<head>\n"
    "   <title>#pagetitle#</title>\n"
    "   #linkrel#\n"
    "</head>\n"
    "<body>\n"
    " <div>\n"
    "#pagearticle#\n"
    " </div>\n"
    "</body>\n"
    "</html>";

constexpr std::string_view CoverText =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
    "<head>\n"
    "  <title>#bookname# : cover</title>\n"
    "  #linkrel#\n"
    "</head>\n"
    "<body>\n"
    "  <div class=\"coverpage\">\n"
    "     #coverimage#\n"
    "  </div>\n"
    "</body>\n"
    "</html>";

constexpr std::string_view TitleText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                                       "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                                       "<head>\n"
                                       "  <title>#bookname# : title</title>\n"
                                       "  #linkrel#\n"
                                       "</head>\n"
                                       "<body>\n"
                                       " <div class=\"titlepage\">\n"
                                       "  <h1>#bookname#</h1>\n"
                                       "  <p>#author#</p>\n"
                                       " </div>\n"
                                       "</body>\n"
                                       "</html>";

constexpr std::string_view ImgSrcText = "<img src=\"#coversrc#\" class=\"coverimage\" />";
constexpr std::string_view LinkRelText =
    "<link rel=\"stylesheet\" href=\"#pagestyle#\" type=\"text/css\"/>";

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The file's text as UTF-8; false when it cannot be read.
bool ReadTemplateFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return false;
    // Page templates become book files: what XML forbids must not come along.
    text = XmlCharsOnly(ToUtf8Lenient(bytes));
    return true;
}

// Calls `visit` with every line; CR, LF and CR LF end a line, and a final
// line break does not start another one.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        visit(text.substr(start, end - start));
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

// An img without alt is not valid XHTML; the picture is decoration there.
std::string WithAltText(std::string line) {
    const std::string lower = LowerAscii(line);
    const std::size_t tag = lower.find("<img");
    if (tag == std::string::npos)
        return line;
    const std::size_t end = lower.find('>', tag);
    const std::string_view inside =
        std::string_view(lower).substr(tag + 4, end == std::string::npos ? end : end - tag - 4);
    for (std::size_t at = inside.find("alt"); at != std::string_view::npos;
         at = inside.find("alt", at + 1)) {
        if (at == 0 || !IsBlankOrControl(inside[at - 1]))
            continue;
        const std::string_view after = Trim(inside.substr(at + 3));
        if (after.starts_with('='))
            return line;
    }
    line.insert(tag + 4, " alt=\"\"");
    return line;
}

} // namespace

std::string_view BuiltInTemplate(TTemplateKind kind) {
    switch (kind) {
    case TTemplateKind::SimplePage:
        return PageText;
    case TTemplateKind::CoverPage:
        return CoverText;
    case TTemplateKind::ImgSrc:
        return ImgSrcText;
    case TTemplateKind::TitlePage:
        return TitleText;
    case TTemplateKind::LinkRel:
        return LinkRelText;
    }
    return {};
}

std::string_view TemplateKey(TTemplateKind kind) {
    switch (kind) {
    case TTemplateKind::SimplePage:
        return "SimplePage";
    case TTemplateKind::CoverPage:
        return "CoverPage";
    case TTemplateKind::ImgSrc:
        return "ImgSrc";
    case TTemplateKind::TitlePage:
        return "TitlePage";
    case TTemplateKind::LinkRel:
        return "LinkRel";
    }
    return {};
}

std::string_view TemplateDefaultFile(TTemplateKind kind) {
    switch (kind) {
    case TTemplateKind::SimplePage:
        return "page.html";
    case TTemplateKind::CoverPage:
        return "cover.html";
    case TTemplateKind::ImgSrc:
        return "coverimgsrc.html";
    case TTemplateKind::TitlePage:
        return "title.html";
    case TTemplateKind::LinkRel:
        return "linkrel.html";
    }
    return {};
}

bool PlaceholderPresent(std::string_view text, std::string_view placeholder) {
    // Placeholders hold no line break, so a match never spans two lines.
    return !placeholder.empty() && text.find(placeholder) != std::string_view::npos;
}

void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value) {
    if (placeholder.empty())
        return;
    const std::string lowerText = LowerAscii(text);
    const std::string lowerPlaceholder = LowerAscii(placeholder);
    std::size_t found = lowerText.find(lowerPlaceholder);
    if (found == std::string::npos)
        return;
    std::string result;
    result.reserve(text.size() + value.size());
    std::size_t copied = 0;
    while (found != std::string::npos) {
        result.append(text, copied, found - copied);
        result += value;
        copied = found + placeholder.size();
        found = lowerText.find(lowerPlaceholder, copied);
    }
    result.append(text, copied, std::string::npos);
    text = std::move(result);
}

std::string ReadTemplate(const std::string& path, TTemplateKind kind,
                         const TRestoreTemplate& restore) {
    std::string contents;
    if (IsRegularFile(path)) {
        // An existing file that cannot be read is left alone: the default is
        // not written over it.
        if (!ReadTemplateFile(path, contents))
            return std::string(BuiltInTemplate(kind));
        std::string text;
        text.reserve(contents.size() + 1);
        ForEachLine(contents, [&](std::string_view line) {
            text += line;
            text += '\n';
        });
        return text;
    }
    if (restore)
        restore(kind);
    return std::string(BuiltInTemplate(kind));
}

std::string ReadOneLineTemplate(const std::string& path, TTemplateKind kind,
                                const TRestoreTemplate& restore) {
    std::string contents;
    if (IsRegularFile(path)) {
        if (!ReadTemplateFile(path, contents))
            return std::string(BuiltInTemplate(kind));
        std::string first;
        bool found = false;
        ForEachLine(contents, [&](std::string_view line) {
            if (found)
                return;
            const std::string_view trimmed = Trim(line);
            if (!trimmed.empty()) {
                first = trimmed;
                found = true;
            }
        });
        return first;
    }
    if (restore)
        restore(kind);
    return std::string(BuiltInTemplate(kind));
}

std::string CoverPictureText(const std::string& templatePath, const TRestoreTemplate& restore) {
    return WithAltText(ReadOneLineTemplate(templatePath, TTemplateKind::ImgSrc, restore));
}

std::string SourceInfoBlock(std::string_view sourcePath, std::string_view title,
                            std::string_view authors, std::string_view coverPath) {
    std::string block = "<div class=\"sourceinfo\"><p class=\"sourceinfo\"><strong>source info "
                        ":</strong></p>\r<p>&nbsp;</p>\r<p class=\"sourceinfo\"><strong>file : "
                        "</strong>";
    block += EscapeXml(ExtractFileName(sourcePath));
    block += "</p>\r";
    if (!title.empty())
        block +=
            "<p class=\"sourceinfo\"><strong>book-title : </strong>" + EscapeXml(title) + "</p>\r";
    if (!authors.empty())
        block += "<p class=\"sourceinfo\"><strong>authors : </strong>" + EscapeXml(authors) +
                 "</p>\r<p>&nbsp;</p>\r";
    if (!coverPath.empty()) {
        std::string src(coverPath);
        for (char& c : src)
            if (c == '\\')
                c = '/';
        block += "<img src=\"" + EscapeXml(src) + "\" class=\"socover\" alt=\"\" />";
    }
    block += "<p> </p><p> </p></div>\r";
    return block;
}

} // namespace qm
