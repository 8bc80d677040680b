#pragma once
// The url references of a style sheet or of a style attribute's declarations,
// each one either kept (possibly renamed) or taken out together with the
// declaration or the rule that holds it, so that what is left is still CSS
// and names nothing the caller did not accept.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

enum class TCssUrlUse {
    Import, // the sheet an @import rule names
    Value,  // a url() in a declaration: a picture or a font
};

// The url to write in place of `url`, or nothing to take it out. `url` is the
// value without its quotes and with its escapes decoded, as a browser reads it.
using TCssUrlMap = std::function<std::optional<std::string>(const std::string& url, TCssUrlUse)>;

// One pass over `css`. Names are read with their escapes decoded ("\75 rl("
// is url(), "@\69mport" is @import), and the quoted arguments of
// image-set(), image() and src() are urls as well. A url the map refuses (and
// one written so that its value is unclear: a missing ")" or quote) removes
// its declaration, its @import or @-rule statement, or its whole block when
// it stands in a selector; an @import naming no url goes as well. Kept urls
// are written as url(...) (quoted when they hold blanks, quotes or
// parentheses), or as a quoted string where one stood.
std::string RewriteCssUrls(std::string_view css, const TCssUrlMap& map);

} // namespace qm
