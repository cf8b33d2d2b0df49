// SVG path data: the parser that turns the text into command records, the interpreter that walks
// them into sink calls (relative forms, implicit repeats, smooth curves, quadratics and arcs all
// as cubics), the arc conversion and the path's ends and directions that markers use.
#pragma once

#include <string_view>
#include <vector>

#include "svg_path_sink.h"
#include "svg_values.h"

namespace zendra {

struct TZendraSvgPathCmd {
    char Command = 0; // one of MLHVCSQTAZ in either case
    TZendraSingleArray Args;
};
using TZendraSvgPathCmds = std::vector<TZendraSvgPathCmd>;

struct TZendraSvgPathEnds {
    float StartX = 0, StartY = 0;
    float EndX = 0, EndY = 0;
    float FirstDirX = 0, FirstDirY = 0; // the point the path first heads for
    float LastDirX = 0, LastDirY = 0;   // the point the path last came from
    bool HasDirection = false;
};

TZendraSvgPathCmds ParsePathData(std::string_view text);
void EmitPathCommands(const TZendraSvgPathCmds &commands, TZendraSvgPathSink &sink);
// One elliptical arc from (x0, y0) to (x, y) as at most four cubics; degenerate and huge arcs
// become a straight line or nothing.
void ArcToBeziers(TZendraSvgPathSink &sink, float x0, float y0, float rx, float ry, float rotation, bool largeArc,
                  bool sweep, float x, float y);
void MeasurePathEnds(const TZendraSvgPathCmds &commands, TZendraSvgPathEnds &ends);
// The directions at the start and at the end in degrees; 0 without a segment.
float PathStartAngle(const TZendraSvgPathEnds &ends);
float PathEndAngle(const TZendraSvgPathEnds &ends);
// The commands with every relative letter made absolute and H, V turned into L; the clip
// outline maps them through a matrix.
TZendraSvgPathCmds AbsolutePathCommands(const TZendraSvgPathCmds &commands);

} // namespace zendra
