/*
 * Supplies the text frames that book pages are made from and fills in their placeholders.
 * ReadTemplate and ReadOneLineTemplate take the file at the given path if it passes the checks and
 * otherwise answer with the text built in here; `restore` is called only when there is no regular
 * file at the path. A file is judged by its path, type and size before it is opened, and its text
 * is then turned into UTF-8 that XML allows. TemplateTextProblem is a check of its own, which the
 * two readers do not run. No state is kept between calls.
 */
#include "core/UTemplates.h"

#include "app/CommonProc.h"
#include "app/TextEncoding.h"
#include "core/UPackage.h"
#include "jobs/LogLines.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace qm {

namespace {

// Meets what TemplateTextProblem asks of a simple page: "#pagearticle#", the html and body tags,
// and elements closed in order. A change here has to keep that.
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

// "#bookname#" stands here twice, in the head and in the heading; both replacing functions fill
// every occurrence.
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

// Has no alt attribute; CoverPictureText adds an empty one.
constexpr std::string_view ImgSrcText = "<img src=\"#coversrc#\" class=\"coverimage\" />";
constexpr std::string_view LinkRelText =
    "<link rel=\"stylesheet\" href=\"#pagestyle#\" type=\"text/css\"/>";

// An empty path counts as a missing file, which leads the readers to `restore` and the built-in
// text.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Far more than any page frame needs.
constexpr std::uintmax_t MaxTemplateBytes = 256 * 1024;

// Why a file can not be a template at all, or empty: a template comes from a
// settings file that may name anything.
std::string TemplateFileProblem(const std::string& path) {
    std::error_code ec;
    // Links are resolved first, so one in an ordinary folder that leads into /proc/ is caught by
    // its real path. The loop tests `ec` too, so a path that can not be resolved is refused on the
    // first pass.
    const std::string real = std::filesystem::weakly_canonical(path, ec).string();
    for (std::string_view system : {"/proc/", "/sys/", "/dev/"})
        if (ec || real.starts_with(system))
            return "a file of the system, not a template";
    // stat does not open the file, so a pipe is turned away before a read could wait on it.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    // Exactly 262144 bytes still pass; one byte more is refused as "larger than 256 KB".
    if (static_cast<std::uintmax_t>(st.st_size) > MaxTemplateBytes)
        return "larger than " + std::to_string(MaxTemplateBytes / 1024) + " KB";
    return {};
}

// True when every element is closed in order; comments, declarations and
// quoted attribute values are stepped over.
bool TagsBalance(std::string_view text) {
    // A stack of the elements still open, as views into `text`. A closing tag must name the top
    // one: in "<p><b></p>" the "b" is on top when "/p" comes, so the text fails. Case counts, as
    // in XML.
    std::vector<std::string_view> open;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        // These may hold "<", ">" and quotes freely, so each is skipped whole up to its own end
        // mark; one without an end mark fails the text.
        if (rest.starts_with("<!--") || rest.starts_with("<?") || rest.starts_with("<![CDATA[")) {
            const std::string_view close = rest.starts_with("<!--") ? "-->"
                                           : rest.starts_with("<?") ? "?>"
                                                                    : "]]>";
            const std::size_t end = text.find(close, at);
            if (end == std::string_view::npos)
                return false;
            at = end + close.size();
            continue;
        }
        // Looks for the ">" that ends this tag. One inside quotes does not count, as in alt="a>b",
        // while a "<" outside quotes means that the tag was never ended.
        char quote = 0;
        std::size_t end = at + 1;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                return false;
            }
        }
        // The text ran out within a tag or a quoted value.
        if (end >= text.size())
            return false;
        const std::string_view tag = text.substr(at + 1, end - at - 1);
        // Moved on before the tag is judged, so that the `continue` for the document type does not
        // meet the same "<" again.
        at = end + 1;
        if (tag.starts_with('!'))
            continue; // the document type
        const bool closing = tag.starts_with('/');
        const std::string_view body = closing ? tag.substr(1) : tag;
        // Stops at a blank or slash, so "br/" and "br /" both give "br".
        const std::string_view name = body.substr(0, body.find_first_of(" \t\r\n/"));
        // Empty for "<>", "</>" and "< p>", which XML does not accept as tags.
        if (name.empty())
            return false;
        if (closing) {
            if (open.empty() || open.back() != name)
                return false;
            open.pop_back();
        } else if (!tag.ends_with('/')) {
            // A tag ending in a slash is complete and never gets here. An HTML-style "<br>" does,
            // and unless a "</br>" follows, the check fails.
            open.push_back(name);
        }
    }
    return open.empty();
}

} // namespace

// Returns the first problem met, or an empty string for a fit text. The kind's own placeholder is
// looked for first, then the page frame, then the balance of tags, so the answer is the most
// specific one.
std::string TemplateTextProblem(std::string_view text, TTemplateKind kind) {
    // Used for the searches only, so "<HTML" and "#PageArticle#" are accepted. TagsBalance gets
    // the original text, in which "<P></p>" does not match.
    const std::string lower = LowerAscii(text);
    auto lacks = [&lower](std::string_view part) { return lower.find(part) == std::string::npos; };
    switch (kind) {
    case TTemplateKind::SimplePage:
        if (lacks("#pagearticle#"))
            return "it has no #pagearticle#";
        break;
    case TTemplateKind::CoverPage:
        if (lacks("#coverimage#"))
            return "it has no #coverimage#";
        break;
    case TTemplateKind::ImgSrc:
        if (lacks("<img") || lacks("#coversrc#"))
            return "it is no img element with #coversrc#";
        break;
    case TTemplateKind::LinkRel:
        if (lacks("<link") || lacks("#pagestyle#"))
            return "it is no link element with #pagestyle#";
        break;
    // No placeholder is required here; a title page has to pass only the tests on the frame and
    // the balance.
    case TTemplateKind::TitlePage:
        break;
    }
    const bool page = kind == TTemplateKind::SimplePage || kind == TTemplateKind::CoverPage ||
                      kind == TTemplateKind::TitlePage;
    // The opening tags are sought without their ">", because attributes may follow the name.
    if (page && (lacks("<html") || lacks("</html>") || lacks("<body") || lacks("</body>")))
        return "it is no XHTML page";
    if (!TagsBalance(text))
        return "its elements are not well formed";
    return {};
}

namespace {

// The file's text as UTF-8; false when it cannot be read.
bool ReadTemplateFile(const std::string& path, std::string& text) {
    // Opened as binary so that line breaks arrive unchanged; ForEachLine sorts out CR, LF and CR
    // LF.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The extra parentheses keep this from being read as the declaration of a function.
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
        // Goes two places on only for a CR LF pair: in "a\r\nb" the line ends at 1 and the next
        // starts at 3, with no empty line between.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

// An img without alt is not valid XHTML; the picture is decoration there.
std::string WithAltText(std::string line) {
    // Positions found in this copy are used on `line` itself, which works only as long as lowering
    // the case keeps the length.
    const std::string lower = LowerAscii(line);
    const std::size_t tag = lower.find("<img");
    if (tag == std::string::npos)
        return line;
    const std::size_t end = lower.find('>', tag);
    // Begins behind the four characters of "<img". Without a ">" the count is npos and the rest of
    // the line is taken.
    const std::string_view inside =
        std::string_view(lower).substr(tag + 4, end == std::string::npos ? end : end - tag - 4);
    // Only a whole attribute name counts: a blank has to stand before "alt" and a "=" after it,
    // with blanks allowed between. So neither "data-alt" nor class="alt" is taken for it, and the
    // search goes on behind them.
    for (std::size_t at = inside.find("alt"); at != std::string_view::npos;
         at = inside.find("alt", at + 1)) {
        if (at == 0 || !IsBlankOrControl(inside[at - 1]))
            continue;
        const std::string_view after = Trim(inside.substr(at + 3));
        if (after.starts_with('='))
            return line;
    }
    // Placed directly behind the element's name, so the leading blank is needed and whatever
    // follows, a closing slash included, stays as it was.
    line.insert(tag + 4, " alt=\"\"");
    return line;
}

} // namespace

std::string_view BuiltInTemplate(TTemplateKind kind);

namespace {

// Reads a template file that is fit to be one; false, with a log line saying
// why, when the built-in text must stand in for it.
bool UsableTemplate(const std::string& path, TTemplateKind kind, std::string& text) {
    std::string problem = TemplateFileProblem(path);
    // Opened only when the path gave no cause for refusal. A failed read becomes the reason in the
    // log line below.
    if (problem.empty() && !ReadTemplateFile(path, text))
        problem = "it can not be read";
    if (problem.empty())
        return true;
    AddLogLine("template " + std::string(TemplateKey(kind)) + " (" + path + ") : not used, " +
               problem + "; the built-in one is");
    return false;
}

} // namespace

// With no `default` label, compilers can warn when an enumerator is not handled. The return after
// the switch gives an empty view for a value outside the enumeration. The views point to constants
// and stay valid for the whole run.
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

// UsableTemplate puts this name into its log line.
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

// An empty placeholder would be found at position 0 of any text, so it is ruled out first. The
// comparison is exact, whereas ReplacePlaceholder and FillPlaceholders ignore ASCII case.
bool PlaceholderPresent(std::string_view text, std::string_view placeholder) {
    // Placeholders hold no line break, so a match never spans two lines.
    return !placeholder.empty() && text.find(placeholder) != std::string_view::npos;
}

// Searches in lower-cased copies but takes the text from the original, so what surrounds a match
// keeps its case. Inserted values are not searched again, so a value may contain the placeholder
// itself.
void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value) {
    // An empty placeholder would match at the same position again and again, and the loop below
    // would not end.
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

// Fills all placeholders in a single pass over the original text, so a value that looks like a
// placeholder stays as it is. A title "#author#" comes out literally, where one ReplacePlaceholder
// call after another could fill it with the author.
std::string FillPlaceholders(std::string_view text, std::span<const TPlaceholderValue> values) {
    const std::string lowerText = LowerAscii(text);
    std::vector<std::string> lowerPlaceholders;
    for (const TPlaceholderValue& value : values)
        lowerPlaceholders.push_back(LowerAscii(value.Placeholder));
    std::string result;
    std::size_t copied = 0;
    for (;;) {
        // The earliest placeholder after what is already done.
        std::size_t found = std::string::npos;
        std::size_t which = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // An empty one would match at `copied` each time and keep the outer loop from moving
            // on.
            if (lowerPlaceholders[i].empty())
                continue;
            const std::size_t at = lowerText.find(lowerPlaceholders[i], copied);
            // Strictly smaller, so of two placeholders matching at the same place the earlier in
            // `values` wins: "#a" listed before "#ab" is the one filled. A miss is npos and can
            // not win.
            if (at < found) {
                found = at;
                which = i;
            }
        }
        if (found == std::string::npos)
            break;
        result.append(text.substr(copied, found - copied));
        result.append(values[which].Value);
        copied = found + lowerPlaceholders[which].size();
    }
    result.append(text.substr(copied));
    return result;
}

// A file's text comes back with "\n" after each line, whatever breaks it had: "a\r\nb" becomes
// "a\nb\n". The built-in text is returned as it stands, without a final break.
std::string ReadTemplate(const std::string& path, TTemplateKind kind,
                         const TRestoreTemplate& restore) {
    std::string contents;
    if (IsRegularFile(path)) {
        // An existing file that cannot be read is left alone: the default is
        // not written over it.
        if (!UsableTemplate(path, kind, contents))
            return std::string(BuiltInTemplate(kind));
        std::string text;
        // One byte more than was read, because a last line without a break gains one.
        text.reserve(contents.size() + 1);
        ForEachLine(contents, [&](std::string_view line) {
            text += line;
            text += '\n';
        });
        return text;
    }
    // The callback may be empty. What it restores is not read back; this call answers with the
    // built-in text in either case.
    if (restore)
        restore(kind);
    return std::string(BuiltInTemplate(kind));
}

// Takes the first line that is not blank, trimmed, and ignores the rest of the file, so the
// element has to fit on one line.
std::string ReadOneLineTemplate(const std::string& path, TTemplateKind kind,
                                const TRestoreTemplate& restore) {
    std::string contents;
    if (IsRegularFile(path)) {
        if (!UsableTemplate(path, kind, contents))
            return std::string(BuiltInTemplate(kind));
        std::string first;
        bool found = false;
        ForEachLine(contents, [&](std::string_view line) {
            // ForEachLine can not be stopped early, so later lines are passed over here.
            if (found)
                return;
            const std::string_view trimmed = Trim(line);
            if (!trimmed.empty()) {
                first = trimmed;
                found = true;
            }
        });
        // Empty when the file holds only blank lines; the built-in text is not used in that case.
        return first;
    }
    if (restore)
        restore(kind);
    return std::string(BuiltInTemplate(kind));
}

// The alt attribute is added after reading, so a template from a file gets it as well as the
// built-in one.
std::string CoverPictureText(const std::string& templatePath, const TRestoreTemplate& restore) {
    return WithAltText(ReadOneLineTemplate(templatePath, TTemplateKind::ImgSrc, restore));
}

// Expects plain text and escapes it here; text already escaped would be escaped twice. The file
// line is always written, while title, authors and cover are left out when empty.
std::string SourceInfoBlock(std::string_view sourcePath, std::string_view title,
                            std::string_view authors, std::string_view coverPath) {
    // "&nbsp;" is known through the XHTML document type, which PageText declares, and not to XML
    // itself, so the page taking this block needs that declaration.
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
        // The path becomes a url in src, which takes "/" as separator: "img\a.png" turns into
        // "img/a.png".
        for (char& c : src)
            if (c == '\\')
                c = '/';
        block += "<img src=\"" + EscapeXml(src) + "\" class=\"socover\" alt=\"\" />";
    }
    block += "<p> </p><p> </p></div>\r";
    return block;
}

} // namespace qm
