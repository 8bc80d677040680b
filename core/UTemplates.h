#pragma once
// The five page templates: built-in texts, reading template files and the
// placeholder rules.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

enum class TTemplateKind { SimplePage, CoverPage, ImgSrc, TitlePage, LinkRel };
inline constexpr TTemplateKind AllTemplateKinds[] = {
    TTemplateKind::SimplePage, TTemplateKind::CoverPage, TTemplateKind::ImgSrc,
    TTemplateKind::TitlePage, TTemplateKind::LinkRel};

// Called when a template file is missing and its built-in text was used.
using TRestoreTemplate = std::function<void(TTemplateKind)>;

std::string_view BuiltInTemplate(TTemplateKind kind);
std::string_view TemplateKey(TTemplateKind kind);         // "SimplePage", ...
std::string_view TemplateDefaultFile(TTemplateKind kind); // "page.html", ...

// True when at least one line holds the placeholder exactly as written.
bool PlaceholderPresent(std::string_view text, std::string_view placeholder);
// Replaces every occurrence, ignoring ASCII letter case, in one pass.
void ReplacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value);

struct TPlaceholderValue {
    std::string_view Placeholder;
    std::string_view Value;
};
// `text` with every placeholder of `values` replaced, ignoring ASCII letter
// case, in one pass over `text`: a value goes in as it is and is never
// searched for placeholders itself, so a page's own words stay as written.
std::string FillPlaceholders(std::string_view text, std::span<const TPlaceholderValue> values);

// The file's lines, each followed by "\n"; the built-in text (and a call of
// `restore`) when the file does not exist. A file of the system (under /proc,
// /sys or /dev), one that is not regular or one too large for a template is
// not read: the built-in text stands in, with a log line.
std::string ReadTemplate(const std::string& path, TTemplateKind kind,
                         const TRestoreTemplate& restore);
// The first non-empty line of a one-line template, trimmed; the built-in line
// when the file does not exist.
std::string ReadOneLineTemplate(const std::string& path, TTemplateKind kind,
                                const TRestoreTemplate& restore);
// Why a template's text would not make valid book pages (a placeholder the
// kind needs is missing, a page frame is not there, elements are not well
// formed), or empty.
std::string TemplateTextProblem(std::string_view text, TTemplateKind kind);
// The cover picture line; an img in it without alt gets alt="".
std::string CoverPictureText(const std::string& templatePath, const TRestoreTemplate& restore);
std::string SourceInfoBlock(std::string_view sourcePath, std::string_view title,
                            std::string_view authors, std::string_view coverPath);

} // namespace qm
