#!/usr/bin/env python3
"""Writes Kel/Utils/KelLayoutTable.cpp, the layout maker's table of tile
arrangements for 1 to 32 tiles.

Every arrangement is landscape (grid width >= grid height; the layout maker
also tries each one transposed) and lists its square tiles in reading order
(by the row, then the column, of their top-left cells) with sizes that never
grow along the list, so the most important tiles come first. Two families:

- Galleries: for every row count r whose column count c = ceil(N / r) is at
  least r, a grid of r rows of c equal tiles. When N does not fill the grid,
  the first row holds the remainder, centred (the grid is doubled when centring
  needs half cells); such a gallery is allowed as is only and not preferred.
  Full galleries are preferred and allowed both ways.
- Mosaics: every exact tiling of a grid of at most 12 x 12 cells by N squares
  of two sizes (up to three sizes for at most 8 tiles) whose sizes have no
  common factor and never grow in reading order: a few large tiles followed by
  smaller ones in the space left. Preferred and allowed both ways.

Arrangements are sorted by their grid's aspect (width / height, ascending),
then by grid width, then by tiles, so the layout maker's snap ranges come out
in increasing order.

Usage: kellayouttable.py > Kel/Utils/KelLayoutTable.cpp
"""
import math
import sys
from fractions import Fraction

MAX_TILES = 32
MOSAIC_MAX_CELLS = 12       # grid width and height
MOSAIC_MAX_SIZES_SMALL = 3  # distinct tile sizes while N <= MOSAIC_SMALL_N
MOSAIC_SMALL_N = 8
MOSAIC_MAX_SIZES = 2


def galleries(n):
    out = []
    r = 1
    while True:
        c = -(-n // r)
        if c < r:
            break
        m = n - (r - 1) * c  # tiles in the first row
        if m == c:
            tiles = [(x, y, 1) for y in range(r) for x in range(c)]
            out.append((c, r, (1, 1, 1), tiles))
        else:
            gap = c - m
            scale = 1 if gap % 2 == 0 else 2
            offset = gap * scale // 2
            tiles = [(offset + i * scale, 0, scale) for i in range(m)]
            tiles += [(x * scale, y * scale, scale) for y in range(1, r) for x in range(c)]
            out.append((c * scale, r * scale, (0, 1, 0), tiles))
        r += 1
    return out


def tilings(w, h, sizes, n):
    """Exact tilings of w x h by n squares from sizes (descending), each size
    used, sizes never growing in reading order."""
    grid = [[False] * w for _ in range(h)]
    tiles = []
    out = []

    def place(x, y, s, v):
        for j in range(y, y + s):
            row = grid[j]
            for i in range(x, x + s):
                row[i] = v

    def rec(y, x, first):
        while y < h:
            row = grid[y]
            while x < w and row[x]:
                x += 1
            if x < w:
                break
            y, x = y + 1, 0
        if y >= h:
            if len(tiles) == n and len({t[2] for t in tiles}) == len(sizes):
                out.append(list(tiles))
            return
        if len(tiles) >= n:
            return
        for idx in range(first, len(sizes)):
            s = sizes[idx]
            if x + s > w or y + s > h:
                continue
            if any(grid[j][i] for j in range(y, y + s) for i in range(x, x + s)):
                continue
            place(x, y, s, True)
            tiles.append((x, y, s))
            rec(y, x, idx)
            tiles.pop()
            place(x, y, s, False)

    rec(0, 0, 0)
    return out


def area_feasible(sizes, n, area):
    squares = [s * s for s in sizes]

    def rec(i, left, rest):
        if i == len(squares) - 1:
            return left >= 1 and left * squares[i] == rest
        for count in range(1, left - (len(squares) - i - 1) + 1):
            if count * squares[i] > rest:
                break
            if rec(i + 1, left - count, rest - count * squares[i]):
                return True
        return False

    return rec(0, n, area)


def mosaics(n):
    max_sizes = MOSAIC_MAX_SIZES_SMALL if n <= MOSAIC_SMALL_N else MOSAIC_MAX_SIZES
    out = []
    for h in range(1, MOSAIC_MAX_CELLS + 1):
        for w in range(h, MOSAIC_MAX_CELLS + 1):
            for count in range(2, max_sizes + 1):
                for sizes in combinations_desc(h, count):
                    if math.gcd(*sizes) != 1 or not area_feasible(sizes, n, w * h):
                        continue
                    for tiles in tilings(w, h, sizes, n):
                        out.append((w, h, (1, 1, 1), tiles))
    return out


def combinations_desc(top, count):
    from itertools import combinations
    return combinations(range(top, 0, -1), count)


def arrangements(n):
    result = galleries(n) + mosaics(n)
    for w, h, _, tiles in result:
        assert w >= h
        assert tiles == sorted(tiles, key=lambda t: (t[1], t[0]))
        assert all(a[2] >= b[2] for a, b in zip(tiles, tiles[1:]))
    result.sort(key=lambda a: (Fraction(a[0], a[1]), a[0], [(-t[2], t[1], t[0]) for t in a[3]]))
    return result


def main():
    out = sys.stdout
    out.write("// Generated by Kel/Utils/Generator/kellayouttable.py; do not edit.\n")
    out.write("// The layout maker's tile arrangements for 1 to %d tiles; see the generator\n" % MAX_TILES)
    out.write("// for how they are chosen.\n")
    out.write('#include "Kel/Utils/KelLayoutMaker.h"\n\nnamespace {\n\n')
    counts = []
    for n in range(1, MAX_TILES + 1):
        arrs = arrangements(n)
        counts.append(len(arrs))
        out.write("// %d tiles\n" % n)
        out.write("constexpr KelLayoutTile tiles%d[%d][%d] = {\n" % (n, len(arrs), n))
        for w, h, _, tiles in arrs:
            out.write("    {%s},\n" % ", ".join("{%d, %d, %d}" % t for t in tiles))
        out.write("};\n")
        out.write("constexpr KelLayoutArrangement arrangements%d[] = {\n" % n)
        for i, (w, h, flags, _) in enumerate(arrs):
            out.write("    {%d, %d, %d, %d, %d, tiles%d[%d]},\n" % (w, h, flags[0], flags[1], flags[2], n, i))
        out.write("};\n\n")
    out.write("}  // namespace\n\n")
    out.write("// %d arrangements.\n" % sum(counts))
    out.write("const KelLayoutTableEntry kelLayoutTable_[kelLayoutMaxTiles + 1] = {\n    {nullptr, 0},\n")
    for n in range(1, MAX_TILES + 1):
        out.write("    {arrangements%d, %d},\n" % (n, counts[n - 1]))
    out.write("};\n")


if __name__ == "__main__":
    main()
