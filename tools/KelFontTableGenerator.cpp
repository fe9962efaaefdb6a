// Generates the built-in font's glyph tables (Kel/Ui/KelFontTableGlyphs.inc)
// from DejaVu Sans:
//
//   kel_font_table_generator /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
//       > Kel/Ui/KelFontTableGlyphs.inc
//
// Each covered code unit (KelFontTable.h; the spaces excepted, they are
// fixed by hand) is loaded unscaled by FreeType, its contours flattened into
// polygons, the polygons filled by the GLU tessellator under the non-zero
// rule (TrueType's) into plain triangles, and every vertex quantised to a
// byte inside the glyph's box. The font is scaled so that capitals stand
// about 0.613281 em high with every glyph inside the built-in ascent and
// descent (the deepest descender, a cedilla under a capital, shrinks it a
// little). Metrics are rounded to 1/4096 em, so a glyph file written from
// the tables reads back exactly. A glyph whose triangles
// would pass 162 is flattened more coarsely until it fits.
//
// The output is committed; this tool runs only when the outlines are to be
// made again (fonts-dejavu-core, libfreetype-dev, libglu1-mesa-dev).
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "Kel/Ui/KelFont.h"
#include "Kel/Ui/KelFontTable.h"

namespace {

constexpr double kCapHeight = 0.613281;
constexpr KelUint16 kCapitalReference = 'H';
constexpr size_t kMaxTriangles = kelFontTableMaxOutlineSize / 6;

struct Point {
    double x;
    double y;
};

// Contours flattened into polygons, in font units.
struct Flattener {
    std::vector<std::vector<Point>> contours;
    Point pen{};
    int steps = 4;  // straight segments per curve
};

Point FromVector(const FT_Vector *v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }

int MoveTo(const FT_Vector *to, void *user) {
    auto *f = static_cast<Flattener *>(user);
    f->contours.emplace_back();
    f->pen = FromVector(to);
    f->contours.back().push_back(f->pen);
    return 0;
}

int LineTo(const FT_Vector *to, void *user) {
    auto *f = static_cast<Flattener *>(user);
    f->pen = FromVector(to);
    f->contours.back().push_back(f->pen);
    return 0;
}

int ConicTo(const FT_Vector *control, const FT_Vector *to, void *user) {
    auto *f = static_cast<Flattener *>(user);
    const Point p0 = f->pen;
    const Point p1 = FromVector(control);
    const Point p2 = FromVector(to);
    for (int i = 1; i <= f->steps; ++i) {
        const double t = static_cast<double>(i) / f->steps;
        const double u = 1.0 - t;
        f->contours.back().push_back(
            {u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
    }
    f->pen = p2;
    return 0;
}

int CubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user) {
    auto *f = static_cast<Flattener *>(user);
    const Point p0 = f->pen;
    const Point p1 = FromVector(c1);
    const Point p2 = FromVector(c2);
    const Point p3 = FromVector(to);
    for (int i = 1; i <= f->steps; ++i) {
        const double t = static_cast<double>(i) / f->steps;
        const double u = 1.0 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        f->contours.back().push_back(
            {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    f->pen = p3;
    return 0;
}

// The tessellator's output: triangles as vertex triples, in font units.
struct Tessellation {
    std::deque<std::vector<GLdouble>> storage;  // stable addresses for every vertex handed to GLU
    std::vector<Point> vertices;
    bool failed = false;
};

void GLAPIENTRY OnBegin(GLenum type, void *data) {
    // With an edge-flag callback the tessellator emits plain triangles only.
    if (type != GL_TRIANGLES) {
        static_cast<Tessellation *>(data)->failed = true;
    }
}
void GLAPIENTRY OnEdgeFlag(GLboolean, void *) {}
void GLAPIENTRY OnVertex(void *vertex, void *data) {
    const auto *v = static_cast<const GLdouble *>(vertex);
    static_cast<Tessellation *>(data)->vertices.push_back({v[0], v[1]});
}
void GLAPIENTRY OnCombine(GLdouble coords[3], void *[4], GLfloat[4], void **out, void *data) {
    auto *t = static_cast<Tessellation *>(data);
    t->storage.emplace_back(coords, coords + 3);
    *out = t->storage.back().data();
}
void GLAPIENTRY OnError(GLenum, void *data) { static_cast<Tessellation *>(data)->failed = true; }

bool Tessellate(const std::vector<std::vector<Point>> &contours, Tessellation *out) {
    GLUtesselator *tess = gluNewTess();
    if (tess == nullptr) {
        return false;
    }
    using Callback = void(GLAPIENTRY *)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(OnBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(OnEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(OnVertex));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(OnCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(OnError));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);
    gluTessBeginPolygon(tess, out);
    for (const auto &contour : contours) {
        gluTessBeginContour(tess);
        for (const Point &p : contour) {
            out->storage.push_back({p.x, p.y, 0.0});
            gluTessVertex(tess, out->storage.back().data(), out->storage.back().data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return !out->failed && out->vertices.size() % 3 == 0;
}

double ToEm4096(double fontUnits, double scale) { return std::round(fontUnits * scale * 4096.0) / 4096.0; }

struct Glyph {
    double box[4];  // xMin, yMin, xMax, yMax in em, multiples of 1/4096
    double advance;
    std::vector<KelUint8> outline;
};

KelUint8 Quantise(double v, double lo, double hi) {
    if (hi <= lo) {
        return 0;
    }
    const double q = std::round((v - lo) / (hi - lo) * 255.0);
    return static_cast<KelUint8>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

// Flattens, tessellates and quantises one loaded outline at a number of
// steps per curve; false when the tessellator fails.
bool MakeGlyph(FT_Outline *outline, int steps, double scale, double advanceUnits, Glyph *g) {
    Flattener f;
    f.steps = steps;
    FT_Outline_Funcs funcs{};
    funcs.move_to = MoveTo;
    funcs.line_to = LineTo;
    funcs.conic_to = ConicTo;
    funcs.cubic_to = CubicTo;
    if (FT_Outline_Decompose(outline, &funcs, &f) != 0) {
        return false;
    }
    Tessellation t;
    if (!Tessellate(f.contours, &t)) {
        return false;
    }
    // The box is the extent of what is drawn: the tessellator may leave out
    // contour points that add nothing to the filled shape.
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (const Point &p : t.vertices) {
        lo[0] = std::min(lo[0], p.x), lo[1] = std::min(lo[1], p.y);
        hi[0] = std::max(hi[0], p.x), hi[1] = std::max(hi[1], p.y);
    }
    g->box[0] = ToEm4096(lo[0], scale), g->box[1] = ToEm4096(lo[1], scale);
    g->box[2] = ToEm4096(hi[0], scale), g->box[3] = ToEm4096(hi[1], scale);
    g->advance = ToEm4096(advanceUnits, scale);
    g->outline.clear();
    for (size_t i = 0; i + 2 < t.vertices.size(); i += 3) {
        KelUint8 b[6];
        for (int k = 0; k < 3; ++k) {
            const Point &p = t.vertices[i + k];
            b[2 * k] = Quantise(p.x * scale, g->box[0], g->box[2]);
            b[2 * k + 1] = Quantise(p.y * scale, g->box[1], g->box[3]);
        }
        // Triangles that quantising flattened to nothing draw nothing.
        const int area = (b[2] - b[0]) * (b[5] - b[1]) - (b[3] - b[1]) * (b[4] - b[0]);
        if (area != 0) {
            g->outline.insert(g->outline.end(), b, b + 6);
        }
    }
    return true;
}

// Exact for multiples of 1/4096; always a floating literal.
void PrintFloat(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", v);
    std::printf("%s%sf", text, std::strchr(text, '.') != nullptr ? "" : ".0");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DejaVuSans.ttf > KelFontTableGlyphs.inc\n", argv[0]);
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const FT_Int32 load = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (FT_Load_Char(face, kCapitalReference, load) != 0) {
        std::fprintf(stderr, "no capital reference glyph\n");
        return 1;
    }
    FT_BBox capital;
    FT_Outline_Get_BBox(&face->glyph->outline, &capital);
    double scale = kCapHeight / static_cast<double>(capital.yMax);
    // Every glyph stays inside the line: a deeper or taller one shrinks the
    // whole font (a hair inside, so rounding to 1/4096 cannot cross).
    for (const KelFontTableRange &r : kelFontTableCoverage) {
        for (KelUint c = r.first; c <= r.last; ++c) {
            FT_BBox box;
            if (KelFontTableIsSpace(c) || FT_Load_Char(face, c, load) != 0 ||
                FT_Outline_Get_BBox(&face->glyph->outline, &box) != 0) {
                continue;
            }
            if (box.yMax > 0) {
                scale = std::min(scale, 0.9999 * kelFontBuiltInAscent / static_cast<double>(box.yMax));
            }
            if (box.yMin < 0) {
                scale = std::min(scale, 0.9999 * kelFontBuiltInDescent / static_cast<double>(box.yMin));
            }
        }
    }
    std::fprintf(stderr, "capitals %.6f em high\n", scale * static_cast<double>(capital.yMax));

    std::printf("// Generated by tools/KelFontTableGenerator.cpp from %s (%s %s);\n", "DejaVu Sans",
                face->family_name, face->style_name);
    std::printf("// do not edit. Licence: KelFontTableGlyphs-LICENSE.txt.\n");
    std::printf("// Included by KelFontTable.cpp.\n\n");
    std::vector<KelUint16> done;
    for (const KelFontTableRange &r : kelFontTableCoverage) {
        for (KelUint c = r.first; c <= r.last; ++c) {
            if (KelFontTableIsSpace(c)) {
                continue;
            }
            if (FT_Get_Char_Index(face, c) == 0 || FT_Load_Char(face, c, load) != 0) {
                std::fprintf(stderr, "U+%04X is missing from the font\n", c);
                return 1;
            }
            FT_Outline *outline = &face->glyph->outline;
            const double advance = static_cast<double>(face->glyph->metrics.horiAdvance);
            Glyph g;
            int steps = 4;
            bool made = false;
            for (; steps >= 1; --steps) {
                made = MakeGlyph(outline, steps, scale, advance, &g);
                if (made && g.outline.size() / 6 <= kMaxTriangles) {
                    break;
                }
            }
            if (!made || g.outline.empty() || g.outline.size() / 6 > kMaxTriangles) {
                std::fprintf(stderr, "U+%04X: cannot make an outline of at most %zu triangles\n", c, kMaxTriangles);
                return 1;
            }
            std::printf("constexpr KelUint8 glyphPts_%04X[] = {", c);
            for (size_t i = 0; i < g.outline.size(); ++i) {
                std::printf("%s%u", i == 0 ? "" : (i % 24 == 0 ? ",\n    " : ","), g.outline[i]);
            }
            std::printf("};\nconstexpr KelGlyph glyph_%04X = {glyphPts_%04X, sizeof glyphPts_%04X, {", c, c, c);
            for (double v : g.box) {
                PrintFloat(v);
                std::printf(", ");
            }
            PrintFloat(g.advance);
            std::printf("}, 0};\n");
            done.push_back(static_cast<KelUint16>(c));
        }
    }
    std::printf("\nconstexpr KelFontTableEntry_ kelFontTableGlyphs_[] = {\n");
    for (size_t i = 0; i < done.size(); ++i) {
        std::printf("%s{0x%04X, &glyph_%04X},%s", i % 6 == 0 ? "    " : " ", done[i], done[i],
                    (i % 6 == 5 || i + 1 == done.size()) ? "\n" : "");
    }
    std::printf("};\n");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
