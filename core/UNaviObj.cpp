/*
 * Builds the nested navPoint markup of a table of contents and wraps it into a complete NCX
 * document. Points must be added in play order, since each one is appended to a single growing
 * string. A small stack of open levels supplies the end tags and their indentation. The final
 * document is made from a copy, so producing it leaves the navigator's own text and open points
 * unchanged.
 */
#include "core/UNaviObj.h"

namespace qm {

TNaviPoint MakeNaviPoint(std::string_view src, std::string_view label, std::uint16_t level,
                         std::uint16_t nextLevel) {
    return TNaviPoint{std::string(src), std::string(label), level, nextLevel};
}

std::string TNaviObj::Indent(std::int32_t level) {
    std::string indent;
    // Level 0 already gets one step of two spaces, so level 2 gets six.
    for (std::int32_t i = 0; i <= level; ++i)
        indent += "  ";
    return indent;
}

void TNaviObj::PushLevel(std::int32_t level) {
    for (std::int32_t& slot : OpenLevels) {
        if (slot == -1) {
            slot = level;
            return;
        }
    }
    OpenLevels.back() = level;
}

std::int32_t TNaviObj::PopLevel() {
    // Slots fill from the front, so the last taken one is the innermost open point.
    for (auto slot = OpenLevels.rbegin(); slot != OpenLevels.rend(); ++slot) {
        if (*slot != -1) {
            const std::int32_t level = *slot;
            *slot = -1;
            return level;
        }
    }
    return -1;
}

void TNaviObj::ClosePoint() {
    const std::int32_t level = PopLevel();
    // With nothing open this adds no text, which lets callers close without checking first.
    if (level != -1)
        NavText += "\r" + Indent(level) + "</navPoint>";
}

void TNaviObj::AddPoint(const TNaviPoint& point) {
    ++PointCount;
    // A level 1 point after a level 2 one closes both that point and its level 1 parent; after
    // another level 1 it closes just one.
    if (point.Level <= LastLevel) {
        ClosePoint();
        if (point.Level < LastLevel)
            ClosePoint();
    }
    const std::string indent = Indent(point.Level);
    const std::string fileName = ExtractFileName(point.Src);
    const std::string id = PointIds.Take(MakeXmlId(ChangeFileExt(fileName, "")));
    NavText += "\r" + indent + "<navPoint id=\"" + id + "\" playOrder=\"" +
               std::to_string(PointCount) + "\">";
    NavText += "\r" + indent + "  <navLabel><text>" + EscapeXml(CollapseBlanks(point.Label)) +
               "</text></navLabel>";
    NavText += "\r" + indent + "  <content src=\"" + EscapeXml(fileName) + "\"/>";
    PushLevel(point.Level);
    LastNextLevel = point.NextLevel;
    LastLevel = point.Level;
}

void TNaviObj::CloseAll() {
    // One pass per slot is enough; passes beyond the open points do nothing.
    for (std::size_t i = 0; i < OpenLevels.size(); ++i)
        ClosePoint();
}

std::string TocNcxText(const TNaviObj& navi, std::string_view title, std::string_view identifier,
                       std::string_view language) {
    // A build that ends without closing its last points still gets a
    // well-formed navMap.
    TNaviObj closed = navi;
    closed.CloseAll();
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
                       "<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
                       "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\r"
                       "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" "
                       "xml:lang=\"";
    text += EscapeXml(language);
    text += "\">\r<head>\r";
    text += "  <meta name=\"dc:title\" content=\"" + EscapeXml(title) + "\"/>\r";
    text += "  <meta name=\"dtb:uid\" content=\"" + EscapeXml(identifier) + "\"/>\r";
    text += "</head>\r<docTitle><text>" + EscapeXml(title) + "</text></docTitle>\r<navMap>";
    // Labels and file names were escaped when added; escaping here would destroy the tags.
    text += closed.NavText;
    text += "\r</navMap>\r</ncx>";
    return text;
}

} // namespace qm
