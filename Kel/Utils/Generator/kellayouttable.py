#!/usr/bin/env python3
"""Writes Kel/Utils/KelLayoutTable.cpp, the layout maker's table of tile
arrangements for 1 to 32 tiles.

Every arrangement is landscape (grid width >= grid height; the layout maker
also tries each one transposed) and lists its square tiles in reading order
(by the row, then the column, of their top-left cells) with sizes that never
grow along the list, so the most important tiles come first.

Candidates come from two families:

- Galleries: for every row count r whose column count c = ceil(N / r) is at
  least r, a grid of r rows of c equal tiles. When N does not fill the grid,
  the first row holds the remainder, centred (the grid is doubled when centring
  needs half cells). Full galleries are preferred and allowed both ways; a
  partial gallery is not preferred, and one on a square grid is allowed as is
  only (transposed it would fill the same frame, only with the short row on
  the left).
- Mosaics: every exact tiling of a grid by N squares of two or more sizes whose
  sizes have no common factor and never grow in reading order: a few large
  tiles followed by smaller ones in the space left. Grids of up to 16 x 16
  cells with up to four sizes for at most 8 tiles, up to 16 x 16 with three
  sizes for at most 16 tiles, up to 12 x 12 with three sizes above. Preferred
  and allowed both ways, except on a square grid when the tiling is not
  symmetric about its diagonal: that one is allowed as is only, like the
  square partial galleries.

The table keeps a fixed number of arrangements per N (COUNTS) with a fixed
mix of flags over all N (FLAG_TOTALS); the counts grow with the choices worth
offering and shrink again where galleries and a few large-tile mosaics cover
the useful shapes. The selection first takes the arrangements that are not
both preferred and allowed both ways, best first over all N, up to their
totals (a tile count whose other candidates cannot fill its count takes its
own first); then each N fills its count with the best remaining candidates:
full galleries, then mosaics with fewer tile sizes, then smaller grids, then
grids closer to square. "Best" for a partial gallery is the fuller first row.

Arrangements are sorted by their grid's aspect (width / height, ascending),
then by grid width, then by tiles, so the layout maker's snap ranges come out
in increasing order.

Usage: kellayouttable.py > Kel/Utils/KelLayoutTable.cpp
"""
import math
import sys
from fractions import Fraction

MAX_TILES = 32
# (largest N, grid width and height limit, distinct tile sizes limit)
MOSAIC_LIMITS = [(8, 16, 4), (16, 16, 3), (MAX_TILES, 12, 3)]

# Arrangements per N for N = 1 to 32, and the flag mixes over all of them.
COUNTS = [1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 31,
          12, 10, 9, 5, 6, 7, 10, 6, 6, 7, 6, 10, 7, 5, 6, 7]
PREFERRED = (1, 1, 1)
PARTIAL = (0, 1, 1)         # a partial gallery
PARTIAL_SQUARE = (0, 1, 0)  # a partial gallery on a square grid
SQUARE_ONE_WAY = (1, 1, 0)  # a mosaic on a square grid, not symmetric
FLAG_TOTALS = {PREFERRED: 462, PARTIAL: 29, PARTIAL_SQUARE: 10, SQUARE_ONE_WAY: 1}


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
            out.append((c, r, PREFERRED, tiles))
        else:
            gap = c - m
            scale = 1 if gap % 2 == 0 else 2
            offset = gap * scale // 2
            tiles = [(offset + i * scale, 0, scale) for i in range(m)]
            tiles += [(x * scale, y * scale, scale) for y in range(1, r) for x in range(c)]
            out.append((c * scale, r * scale, PARTIAL_SQUARE if c == r else PARTIAL, tiles))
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


def symmetric(tiles):
    """The tiling is its own transpose."""
    return sorted(tiles) == sorted((y, x, size) for x, y, size in tiles)


def mosaics(n):
    max_cells, max_sizes = next((cells, sizes) for top, cells, sizes in MOSAIC_LIMITS if n <= top)
    out = []
    for h in range(1, max_cells + 1):
        for w in range(h, max_cells + 1):
            for count in range(2, max_sizes + 1):
                for sizes in combinations_desc(h, count):
                    if math.gcd(*sizes) != 1 or not area_feasible(sizes, n, w * h):
                        continue
                    for tiles in tilings(w, h, sizes, n):
                        flags = SQUARE_ONE_WAY if w == h and not symmetric(tiles) else PREFERRED
                        out.append((w, h, flags, tiles))
    return out


def combinations_desc(top, count):
    from itertools import combinations
    return combinations(range(top, 0, -1), count)


def rank(n, a):
    """Sort key: lower is better."""
    w, h, flags, tiles = a
    sizes = len({t[2] for t in tiles})
    if flags in (PARTIAL, PARTIAL_SQUARE):
        first_row = sum(1 for t in tiles if t[1] == 0)
        row = w // tiles[-1][2]
        return (0, -Fraction(first_row, row), n, w)
    return (sizes, w * h, Fraction(w, h), w, [(-t[2], t[1], t[0]) for t in tiles])


def candidates(n):
    result = galleries(n) + mosaics(n)
    for w, h, _, tiles in result:
        assert w >= h
        assert tiles == sorted(tiles, key=lambda t: (t[1], t[0]))
        assert all(a[2] >= b[2] for a, b in zip(tiles, tiles[1:]))
    return result


def select(pools):
    """Chooses COUNTS[n - 1] arrangements for each n, FLAG_TOTALS over all."""
    chosen = {n: [] for n in pools}
    taken = {flags: 0 for flags in FLAG_TOTALS}

    def take(n, a):
        chosen[n].append(a)
        taken[a[2]] += 1
        pools[n].remove(a)

    # A count that the preferred candidates cannot fill takes its best others.
    for n, pool in pools.items():
        short = COUNTS[n - 1] - sum(1 for a in pool if a[2] == PREFERRED)
        for a in sorted((a for a in pool if a[2] != PREFERRED), key=lambda a: rank(n, a))[:max(short, 0)]:
            take(n, a)
    # Then the others, best first over all counts.
    others = sorted(((n, a) for n, pool in pools.items() for a in pool if a[2] != PREFERRED),
                    key=lambda na: rank(*na))
    for n, a in others:
        if taken[a[2]] < FLAG_TOTALS[a[2]] and len(chosen[n]) < COUNTS[n - 1]:
            take(n, a)
    # Each count filled with its best preferred candidates.
    for n, pool in pools.items():
        preferred = sorted((a for a in pool if a[2] == PREFERRED), key=lambda a: (a not in galleries(n), rank(n, a)))
        for a in preferred[:COUNTS[n - 1] - len(chosen[n])]:
            take(n, a)
    for n in pools:
        assert len(chosen[n]) == COUNTS[n - 1], (n, len(chosen[n]))
    assert taken == FLAG_TOTALS, taken
    return chosen


def arrangements_by_count():
    chosen = select({n: candidates(n) for n in range(1, MAX_TILES + 1)})
    for n, arrs in chosen.items():
        arrs.sort(key=lambda a: (Fraction(a[0], a[1]), a[0], [(-t[2], t[1], t[0]) for t in a[3]]))
    return chosen


def main():
    out = sys.stdout
    out.write("// Generated by Kel/Utils/Generator/kellayouttable.py; do not edit.\n")
    out.write("// The layout maker's tile arrangements for 1 to %d tiles; see the generator\n" % MAX_TILES)
    out.write("// for how they are chosen.\n")
    out.write('#include "Kel/Utils/KelLayoutMaker.h"\n\nnamespace {\n\n')
    counts = []
    chosen = arrangements_by_count()
    for n in range(1, MAX_TILES + 1):
        arrs = chosen[n]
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
