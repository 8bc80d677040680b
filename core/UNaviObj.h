#pragma once
// Navigation points of a book, nested by heading level, and the table of
// contents "toc.ncx" made from them.

#include "app/CommonProc.h"
#include "core/UPackage.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct TNaviPoint {
    std::string Src; // only its file name is used
    std::string Label;
    std::uint16_t Level = 0; // 0, 1 or 2
    std::uint16_t NextLevel = 0;
};

TNaviPoint MakeNaviPoint(std::string_view src, std::string_view label, std::uint16_t level,
                         std::uint16_t nextLevel);

class TNaviObj {
public:
    // Opens the point's navPoint, first closing the open points it does not
    // nest in. Lines are joined with CR. The label is written as one line.
    void AddPoint(const TNaviPoint& point);
    // Closes every open point.
    void CloseAll();

    static std::string Indent(std::int32_t level);
    void PushLevel(std::int32_t level);
    std::int32_t PopLevel();

    std::int32_t PointCount = 0;
    std::string NavText;
    std::uint16_t LastNextLevel = 0;
    std::uint16_t LastLevel = 0;
    // Levels of the points still open; -1 marks a free slot.
    std::array<std::int32_t, 3> OpenLevels = {-1, -1, -1};

private:
    void ClosePoint();

    TUniqueIds PointIds;
};

// The whole "toc.ncx" in the book's language (a language tag), titled with
// the book's title; points still open are closed in it.
std::string TocNcxText(const TNaviObj& navi, std::string_view title, std::string_view identifier,
                       std::string_view language);

} // namespace qm
